/*
 * Encrypts or decrypts a whole file with AES-256-ECB. The key is the 32-byte password or, when
 * that is empty, the one parsed from the hexadecimal setting. The input is read whole, zero-padded
 * to full blocks, passed once through crypt_data and written out with write_file_atomic.
 */
#include "security/file_cipher.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "app/console.h"
#include "app/host_files.h"
#include "app/settings.h"
#include "security/cipher.h"
#include "security/crypto_types.h"
#include "app/file_output.h"
#include "security/hex.h"

namespace {

const size_t k_key_size = 32;
const size_t k_block = 16;
const char k_default_key_setting[] = "file-cipher.key";

// The built-in key: 64 hexadecimal digits in the setting, a line break allowed after them.
bool default_key(std::vector<uint8_t>& key)
{
    std::vector<uint8_t> text;
    if (!read_setting(k_default_key_setting, text)) return false;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    text.push_back('\0');
    key.assign(k_key_size, 0);
    uint32_t len = 0;
    // The conversion must yield exactly 32 bytes; shorter or longer text falls through to the
    // error.
    if (hex_to_bytes(reinterpret_cast<const char*>(text.data()), key.data(), k_key_size, &len) && len == k_key_size)
        return true;
    MSG_ERROR("setting %s must hold %u bytes as hexadecimal digits", k_default_key_setting,
              static_cast<unsigned>(k_key_size));
    return false;
}

}  // namespace

bool AESCryptFile(int mode, const std::string& in_path, const std::string& out_path, const std::string& password)
{
    if (!password.empty() && password.size() != k_key_size) {
        MSG_ERROR("Password length is wrong,must be 32 bytes.");
        return false;
    }
    struct stat st;
    // A missing input stops here, before any key is loaded.
    if (stat(in_path.c_str(), &st) != 0) return false;
    std::vector<uint8_t> key(password.begin(), password.end());
    if (key.empty() && !default_key(key)) return false;
    std::vector<uint8_t> data;
    if (!ReadFileToVector(in_path, data)) {
        MSG_ERROR("cannot read %s", in_path.c_str());
        return false;
    }
    // Rounds up to whole blocks: a 33-byte file gives 3 blocks and is padded to 48 bytes, while an
    // empty file gives 0 blocks.
    size_t blocks = (data.size() + k_block - 1) / k_block;
    printf("re_count=%d\n", static_cast<int>(blocks));
    data.resize(blocks * k_block, 0);
    // One spare block of output room beyond the padded input.
    std::vector<uint8_t> out(data.size() + k_block);
    uint32_t out_len = 0;
    // An empty input skips the cipher and produces an empty output; decrypting keeps the padded
    // length, so zero padding added when encrypting stays in the output.
    if (!data.empty() && crypt_data(mode == 1 ? 1 : 0, ENCRYPTION_AES_256_ECB, data.data(),
                                    static_cast<uint32_t>(data.size()), key.data(), k_key_size, out.data(),
                                    &out_len) != 0)
        return false;
    if (write_file_atomic(out_path, out.data(), data.size()) == 0) return true;
    MSG_ERROR("could not write %s", out_path.c_str());
    return false;
}
