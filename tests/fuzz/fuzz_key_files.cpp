// Key files in PEM or DER: the raw-key converters and the key loader, reading the input
// as a key file. The loader's scheme follows from the input's length, so that every
// scheme is tried without loading each input six times; it takes the input as a private
// key (with the public half taken from it) and as a public key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support.h"
#include "security/key_files.h"
#include "security/key_request.h"

namespace {

const char* const kSchemes[] = {"RSA1024", "RSA2048", "ECC160r1", "ECC256", "SM2", "AES_128_CCM"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::ScratchFile key(".pem");
    key.write(data, size);
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::vector<uint8_t> modulus;
    RSAGenerateBNPubKey(key.path(), modulus);
    std::string hex;
    ECPublicKeyToHex(text, hex);
    std::vector<uint8_t> raw(KEY_PRIVATE_SIZE);
    uint32_t raw_len = 0;
    LoadECPublicKey(key.path(), raw.data(), static_cast<uint32_t>(raw.size()), &raw_len);

    const char* scheme = kSchemes[size % (sizeof(kSchemes) / sizeof(kSchemes[0]))];
    KeyFileSet files;
    key_material_t loaded;
    load_key({scheme, key.path(), "", true}, files, &loaded);
    load_key({scheme, "", key.path(), false}, files, &loaded);
    return 0;
}
