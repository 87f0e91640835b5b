// The key command: converts a PEM public key into the raw form a device keeps (RSA
// modulus as text or binary, EC point X||Y as binary).
#include <cstdint>
#include <string>

#include "app/commands.h"
#include "app/console.h"
#include "app/option_grammar.h"
#include "security/key_files.h"

namespace {

struct KeyKind {
    const char* name;
    bool rsa;
    uint32_t raw_size;  // modulus bytes, or the X||Y point bytes
};

const KeyKind k_kinds[] = {
    {"RSA1024", true, 128},
    {"RSA2048", true, 256},
    {"ECC160r1", false, 40},
    {"ECC256", false, 64},
};

bool convert(const KeyKind& kind, const std::string& key_file, const std::string& out_file, bool binary)
{
    if (!kind.rsa) return ECPublicKeyToBinFile(key_file, out_file, kind.raw_size);
    return binary ? RSAWriteBNPubKeyBin(key_file, out_file, kind.raw_size)
                  : RSAGenerateBNPubKeyFile(key_file, out_file, kind.raw_size);
}

}  // namespace

int key(int argc, char** argv)
{
    std::string type;
    std::string key_file;
    std::string out_file;
    bool binary = false;
    bool debug = false;
    opt::NodePtr grammar = opt::group({
        opt::option({"-t", "--type"})
            .value("key type", type)
            .doc("Must be one of the following:\nECC160r1\nRSA1024\nRSA2048\nECC256")
            .required(),
        opt::option({"-k", "--key"}).value("pubkey file", key_file).doc("public key file with PEM format").required(),
        opt::option({"-o", "--out"})
            .value("out file", out_file)
            .doc("the output binary file,(generate bignum pubkey if RSA)")
            .required(),
        opt::option({"-b", "--bin"}).set(binary).doc("output binary file"),
        opt::option({"-d", "--debug-print"}).set(debug).doc("print the debug info"),
    });
    opt::parse_or_print_man(grammar, argc, argv);
    if (debug) g_log_level = 3;

    const KeyKind* kind = nullptr;
    for (const KeyKind& k : k_kinds) {
        if (type == k.name) kind = &k;
    }
    if (kind == nullptr) MSG_ERROR("[%s] not support yet!", type.c_str());
    if (kind == nullptr || !convert(*kind, key_file, out_file, binary)) {
        MSG_ERROR("failed!");
        return -1;
    }
    return 0;
}
