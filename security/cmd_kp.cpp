// The kp command: adds one key to a key-package file.
#include "security/cmd_kp.h"

#include <cstdio>

#include "app/command_shape.h"
#include "app/commands.h"
#include "app/console.h"
#include "app/same_file.h"
#include "security/gen_kp.h"

// The only positional value is the key-package file; key type and key file must be given, and
// everything else is a flag or optional.
opt::NodePtr kp_grammar(kp_args_t& a)
{
    return opt::group({
        opt::value("kp file", a.kp_file),
        opt::option({"-t", "--key-type"})
            .value("key_type", a.key_type)
            .doc("Must be one of the following:\nECC160r1\nRSA1024\nRSA2048\nECC256\nBMTB_ADDR")
            .required(),
        opt::option({"-k", "--key"}).value("pubkey_file", a.key_file).doc("public key to add in kp, PEM or binary format").required(),
        opt::option({"-b", "--binary"}).set(a.binary).doc("from binary file"),
        opt::option({"-dt", "--digest-scheme"})
            .value("digest_scheme", a.digest)
            .doc("choose the hash type, default is SHA1\nMust be one of the following:\nSHA1\nMD5\nSHA224\nSHA256\nSHA384"),
        opt::option({"-p", "--plain"}).set(a.plain).doc("generate plain key package file"),
        opt::option({"-s", "--secure-boot"}).set(a.secure_boot).doc("secure boot"),
        opt::option({"-d", "--debug-print"}).set(a.debug).doc("print the debug info"),
    });
}

namespace {

// Steps run in order and any failure ends with -1: the package path must differ from the key file,
// then the digest scheme and the key must be accepted before SaveKP is called.
int kp_run(kp_args_t& a)
{
    if (a.debug) g_log_level = 3;
    // The package is saved in its own place, never in the key's.
    if (!output_apart_from_inputs(a.kp_file, {a.key_file})) return -1;
    // The plain flag is fixed at construction, before the digest type and key are added.
    GenKP package(a.kp_file, a.plain);
    if (package.SetDigestType(a.digest) != 0) return -1;
    if (!package.AddKey(a.key_type, a.key_file, a.binary, a.secure_boot)) return -1;
    return package.SaveKP() ? 0 : -1;
}

}  // namespace

int kp(int argc, char** argv)
{
    // run_command receives the arguments, this command's grammar and kp_run.
    return run_command(argc, argv, kp_grammar, kp_run);
}
