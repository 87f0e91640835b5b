// The kp command: adds one key to a key-package file.
#include <cstdio>
#include <string>

#include "app/commands.h"
#include "app/console.h"
#include "app/option_grammar.h"
#include "security/gen_kp.h"

int kp(int argc, char** argv)
{
    std::string kp_file;
    std::string key_type;
    std::string key_file;
    std::string digest;
    bool binary = false;
    bool plain = false;
    bool secure_boot = false;
    bool debug = false;
    opt::NodePtr grammar = opt::group({
        opt::value("kp file", kp_file),
        opt::option({"-t", "--key-type"})
            .value("key_type", key_type)
            .doc("Must be one of the following:\nECC160r1\nRSA1024\nRSA2048\nECC256\nBMTB_ADDR")
            .required(),
        opt::option({"-k", "--key"}).value("pubkey_file", key_file).doc("public key to add in kp, PEM or binary format").required(),
        opt::option({"-b", "--binary"}).set(binary).doc("from binary file"),
        opt::option({"-dt", "--digest-scheme"})
            .value("digest_scheme", digest)
            .doc("choose the hash type, default is SHA1\nMust be one of the following:\nSHA1\nMD5\nSHA224\nSHA256\nSHA384"),
        opt::option({"-p", "--plain"}).set(plain).doc("generate plain key package file"),
        opt::option({"-s", "--secure-boot"}).set(secure_boot).doc("secure boot"),
        opt::option({"-d", "--debug-print"}).set(debug).doc("print the debug info"),
    });
    opt::parse_or_print_man(grammar, argc, argv);
    if (debug) g_log_level = 3;
    if (kp_file.empty()) {
        printf("missing kp file...\n");
        return -1;
    }
    GenKP package(kp_file, plain);
    package.SetDigestType(digest);
    if (!package.AddKey(key_type, key_file, binary, secure_boot)) return -1;
    return package.SaveKP() ? 0 : -1;
}
