// The key command: converts a PEM public key into the raw form a device keeps (RSA
// modulus as text or binary, EC point X||Y as binary).
#include "security/cmd_key.h"

#include <cstdint>

#include "app/command_shape.h"
#include "app/commands.h"
#include "app/console.h"
#include "app/same_file.h"
#include "security/key_files.h"

opt::NodePtr key_grammar(key_args_t& a)
{
    return opt::group({
        opt::option({"-t", "--type"})
            .value("key type", a.type)
            .doc("Must be one of the following:\nECC160r1\nRSA1024\nRSA2048\nECC256")
            .required(),
        opt::option({"-k", "--key"}).value("pubkey file", a.key_file).doc("public key file with PEM format").required(),
        opt::option({"-o", "--out"})
            .value("out file", a.out_file)
            .doc("the output binary file,(generate bignum pubkey if RSA)")
            .required(),
        opt::option({"-b", "--bin"}).set(a.binary).doc("output binary file"),
        opt::option({"-d", "--debug-print"}).set(a.debug).doc("print the debug info"),
    });
}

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

int key_run(key_args_t& a)
{
    if (a.debug) g_log_level = 3;

    const KeyKind* kind = nullptr;
    for (const KeyKind& k : k_kinds) {
        if (a.type == k.name) kind = &k;
    }
    if (kind == nullptr) MSG_ERROR("[%s] not support yet!", a.type.c_str());
    // The raw key is no PEM key: it never takes its source's place.
    if (kind == nullptr || !output_apart_from_inputs(a.out_file, {a.key_file}) ||
        !convert(*kind, a.key_file, a.out_file, a.binary)) {
        MSG_ERROR("failed!");
        return -1;
    }
    return 0;
}

}  // namespace

int key(int argc, char** argv)
{
    return run_command(argc, argv, key_grammar, key_run);
}
