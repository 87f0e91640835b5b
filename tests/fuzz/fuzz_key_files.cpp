// Key files in PEM or DER: the raw-key converters and the signing-key loader, reading
// the input as a key file. The loader's scheme follows from the input's length, so
// that every scheme is tried without loading each input six times.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support.h"
#include "image/signing_keys.h"
#include "security/key_files.h"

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
    ECPrivateKeyToHex(text, hex);
    std::vector<uint8_t> raw(KEY_PRIVATE_SIZE);
    uint32_t raw_len = 0;
    LoadECPrivateKey(key.path(), raw.data(), static_cast<uint32_t>(raw.size()), &raw_len);
    LoadECPublicKey(key.path(), raw.data(), static_cast<uint32_t>(raw.size()), &raw_len);

    std::vector<uint8_t> priv(KEY_PRIVATE_SIZE);
    std::vector<uint8_t> pub(KEY_PUBLIC_SIZE);
    const char* scheme = kSchemes[size % (sizeof(kSchemes) / sizeof(kSchemes[0]))];
    uint32_t len = 0;
    loadKeyFiles(scheme, key.path(), priv.data(), &len, "", nullptr, nullptr);
    loadKeyFiles(scheme, "", nullptr, nullptr, key.path(), pub.data(), &len);
    return 0;
}
