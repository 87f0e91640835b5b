// The debug command: encrypts or decrypts a whole file with the file cipher
// (AES-256-ECB, zero padding, no header), under a 32-byte password or the built-in key.
#include "image/cmd_debug.h"

#include "app/command_shape.h"
#include "app/commands.h"
#include "app/console.h"
#include "app/host_files.h"
#include "security/file_cipher.h"

opt::NodePtr debug_grammar(debug_args_t& a)
{
    return opt::group({
        opt::one_of({
            opt::option({"-e", "--encrypt"}).set(a.encrypt).doc("encrypt input file").required(),
            opt::option({"-d", "--decrypt"}).set(a.decrypt).doc("decrypt input file").required(),
        }),
        opt::value("input file", a.in_file),
        opt::value("output file", a.out_file),
        opt::option({"-p", "--password"}).value("password", a.password).doc("the password for encrypt or decrypt."),
    });
}

namespace {

int debug_run(debug_args_t& a)
{
    if (!file_exists(a.in_file)) {
        MSG_ERROR("There is no input file [%s].", a.in_file.c_str());
        return -1;
    }
    if (a.password.empty()) MSG_WARN("No password given: using the built-in file cipher key (setting file-cipher.key).");
    if (!AESCryptFile(a.encrypt ? 1 : 0, a.in_file, a.out_file, a.password)) {
        MSG_ERROR("%s failed.", a.encrypt ? "Encryption" : "Decryption");
        return -1;
    }
    return 0;
}

}  // namespace

int debug(int argc, char** argv)
{
    return run_command(argc, argv, debug_grammar, debug_run);
}
