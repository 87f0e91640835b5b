#include "security/key_files.h"

#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>

#include <algorithm>

#include "app/bytes.h"
#include "app/console.h"
#include "app/file_output.h"
#include "app/host_files.h"
#include "app/key_file.h"
#include "security/openssl_util.h"

namespace {

// Room for the public point of any curve OpenSSL knows, plus the key command's margin.
const uint32_t k_point_room = 2048;

std::string upper_hex(const uint8_t* bytes, size_t len)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (size_t i = 0; i < len; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0x0F];
    }
    return hex;
}

// The text of the key file at `path`, through the bounded read.
Status read_pem(const std::string& path, std::string& pem)
{
    std::vector<uint8_t> bytes;
    Status read = read_key_file(path, bytes);
    if (read) pem.assign(bytes.begin(), bytes.end());
    return read;
}

// Parses the PEM RSA public key `text`, read from `path`, into `pk`. 0 when done, else
// the mbed TLS parse code (or MBEDTLS_ERR_PK_TYPE_MISMATCH for a key of another kind),
// after a red line naming the file.
int parse_rsa_public(const std::string& path, Bytes text, mbedtls_pk_context* pk)
{
    text.push_back('\0');
    int ret = mbedtls_pk_parse_public_key(pk, text.data(), text.size());
    if (ret == 0 && mbedtls_pk_get_type(pk) != MBEDTLS_PK_RSA) ret = MBEDTLS_ERR_PK_TYPE_MISMATCH;
    if (ret != 0) MSG_ERROR("%s is not a PEM RSA public key", path.c_str());
    return ret;
}

// Reads the PEM RSA public key at `path` into `pk`. 0 when done; 1 after a missing,
// unreadable or oversized file; else the parse code. Says what went wrong in red.
int load_rsa_public(const std::string& path, mbedtls_pk_context* pk)
{
    if (!file_exists(path)) {
        MSG_ERROR("Could not find %s file!", path.c_str());
        return 1;
    }
    std::vector<uint8_t> text;
    Status read = read_key_file(path, text);
    if (read.code == kKeyFileTooLarge) {
        ok_else_print(read);
        return 1;
    }
    if (!read) {
        MSG_ERROR("Load %s failed!", path.c_str());
        return 1;
    }
    return parse_rsa_public(path, std::move(text), pk);
}

// An mbed TLS key context for the length of a call.
struct PkContext {
    mbedtls_pk_context pk;
    PkContext() { mbedtls_pk_init(&pk); }
    ~PkContext() { mbedtls_pk_free(&pk); }
    PkContext(const PkContext&) = delete;
    PkContext& operator=(const PkContext&) = delete;
};

// The modulus and exponent of a parsed RSA key.
struct RsaNumbers {
    mbedtls_mpi n;
    mbedtls_mpi e;
    RsaNumbers()
    {
        mbedtls_mpi_init(&n);
        mbedtls_mpi_init(&e);
    }
    ~RsaNumbers()
    {
        mbedtls_mpi_free(&n);
        mbedtls_mpi_free(&e);
    }
    RsaNumbers(const RsaNumbers&) = delete;
    RsaNumbers& operator=(const RsaNumbers&) = delete;
    bool read(mbedtls_pk_context* pk)
    {
        return mbedtls_rsa_export(mbedtls_pk_rsa(*pk), &n, nullptr, nullptr, nullptr, &e) == 0;
    }
    std::vector<uint8_t> modulus() const
    {
        std::vector<uint8_t> bytes(mbedtls_mpi_size(&n));
        mbedtls_mpi_write_binary(&n, bytes.data(), bytes.size());
        return bytes;
    }
};

void dump_modulus(const std::vector<uint8_t>& modulus)
{
    for (size_t i = 0; i < modulus.size(); ++i) {
        if (i % 16 == 0) printf("\n");
        printf("0x%02x, ", modulus[i]);
    }
    printf("\n");
}

// "<prefix><upper-case hex, two digits a byte>\r\n", the form of mbedtls_mpi_write_file.
bool mpi_line(const char* prefix, const mbedtls_mpi* value, std::string& text)
{
    size_t needed = 0;
    mbedtls_mpi_write_string(value, 16, nullptr, 0, &needed);
    std::string digits(needed, '\0');
    if (mbedtls_mpi_write_string(value, 16, &digits[0], digits.size(), &needed) != 0) return false;
    text += prefix + std::string(digits.c_str()) + "\r\n";
    return true;
}

// A key of another size than the caller's key type would not fit the device's slot.
bool has_size(const std::string& path, size_t size, uint32_t expected)
{
    if (expected == 0 || size == expected) return true;
    MSG_ERROR("%s holds a key of %u bytes, the key type needs %u bytes", path.c_str(), static_cast<unsigned>(size),
              static_cast<unsigned>(expected));
    return false;
}

bool write_output(const std::string& path, const uint8_t* data, size_t len)
{
    if (write_file_atomic(path, data, len) == 0) return true;
    MSG_ERROR("could not write %s", path.c_str());
    return false;
}

// X||Y of the PEM EC public key in `pem`; false when it holds none.
bool ec_point_xy(const std::string& pem, Bytes& xy)
{
    ossl_ptr<EVP_PKEY> key = read_pem_public_key(reinterpret_cast<const uint8_t*>(pem.data()), pem.size());
    if (!ec_public_point(key.get(), xy)) return false;
    xy.erase(xy.begin());  // the 04 of the uncompressed form
    return true;
}

// The modulus of the key `load` gave (its result `ret`) appended to `out`; dumped on
// standard output at the debug level. The work of RSAGenerateBNPubKey, whose name its
// trace carries.
bool append_modulus(int ret, mbedtls_pk_context* pk, std::vector<uint8_t>& out)
{
    if (ret < 0)
        TRACE_E_IN("RSAGenerateBNPubKey", " failed\n  ! mbedtls_pk_parse_public_key returned -0x%04x\n",
                   static_cast<unsigned>(-ret));
    RsaNumbers numbers;
    if (ret != 0 || !numbers.read(pk)) return false;
    std::vector<uint8_t> modulus = numbers.modulus();
    out.insert(out.end(), modulus.begin(), modulus.end());
    if (g_log_level > 2) dump_modulus(modulus);
    return true;
}

}  // namespace

bool RSAGenerateBNPubKeyFile(const std::string& pem_path, const std::string& out_path, uint32_t expected_size)
{
    PkContext key;
    RsaNumbers numbers;
    int ret = load_rsa_public(pem_path, &key.pk);
    if (ret < 0) TRACE_E(" failed\n  ! mbedtls_pk_parse_public_key returned -0x%04x\n", static_cast<unsigned>(-ret));
    std::string text;
    bool ok = ret == 0 && numbers.read(&key.pk) && has_size(pem_path, mbedtls_mpi_size(&numbers.n), expected_size);
    if (ok && !(mpi_line("N = ", &numbers.n, text) && mpi_line("E = ", &numbers.e, text))) {
        TRACE_E(" failed\n  ! mbedtls_mpi_write_file returned %d\n", -1);
        ok = false;
    }
    if (ok && !write_output(out_path, reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
        TRACE_E(" failed\n  ! could not open rsa_pub.txt for writing\n\n");
        ok = false;
    }
    if (ok) dump_modulus(numbers.modulus());
    return ok;
}

bool RSAGenerateBNPubKey(const std::string& pem_path, std::vector<uint8_t>& out)
{
    PkContext key;
    return append_modulus(load_rsa_public(pem_path, &key.pk), &key.pk, out);
}

bool rsa_modulus_of_pem(const std::string& pem_path, const std::vector<uint8_t>& text, std::vector<uint8_t>& out)
{
    PkContext key;
    return append_modulus(parse_rsa_public(pem_path, text, &key.pk), &key.pk, out);
}

bool RSAWriteBNPubKeyBin(const std::string& pem_path, const std::string& out_path, uint32_t expected_size)
{
    std::vector<uint8_t> modulus;
    return RSAGenerateBNPubKey(pem_path, modulus) && has_size(pem_path, modulus.size(), expected_size) &&
           write_output(out_path, modulus.data(), modulus.size());
}

bool ECPublicKeyToHex(const std::string& pem, std::string& hex)
{
    Bytes xy;
    if (!ec_point_xy(pem, xy)) return false;
    hex = upper_hex(xy.data(), xy.size());
    return true;
}

bool LoadECPublicKey(const std::string& path, uint8_t* out, uint32_t capacity, uint32_t* out_len)
{
    if (out == nullptr || out_len == nullptr) return false;
    *out_len = 0;
    if (!file_exists(path)) {
        MSG_ERROR("Cound not find %s file!\n", path.c_str());
        return false;
    }
    std::string pem;
    if (!ok_else_print(read_pem(path, pem))) return false;
    Bytes xy;
    if (!ec_point_xy(pem, xy)) {
        MSG_ERROR("%s is not a PEM EC public key", path.c_str());
        return false;
    }
    if (xy.size() > capacity) {
        MSG_ERROR("%s holds a point of %u bytes, more than the %u bytes of room", path.c_str(),
                  static_cast<unsigned>(xy.size()), static_cast<unsigned>(capacity));
        return false;
    }
    std::copy(xy.begin(), xy.end(), out);
    *out_len = static_cast<uint32_t>(xy.size());
    return true;
}

bool ECPublicKeyToBinFile(const std::string& pem_path, const std::string& out_path, uint32_t expected_size)
{
    uint8_t point[k_point_room];
    uint32_t len = 0;
    return LoadECPublicKey(pem_path, point, sizeof(point), &len) && has_size(pem_path, len, expected_size) &&
           write_output(out_path, point, len);
}
