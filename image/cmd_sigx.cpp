// The sigx command: the version-2 signed image of one file. A PEM public-key file is
// signed in public-key mode (a 4096-byte image), anything else as an image.
#include "image/cmd_sigx.h"

#include <vector>

#include "app/command_shape.h"
#include "app/commands.h"
#include "app/console.h"
#include "app/host_files.h"
#include "app/same_file.h"
#include "image/sigx_mode.h"
#include "image/standalone_signing.h"
#include "security/crypto_types.h"
#include "security/signed_image_v2.h"

// Builds the grammar by binding each option to a field of `a`, so parsing fills the struct in
// place and `a` must outlive the returned node. The positional input and -pvk are marked required
// here. Whether -iv and -ra are needed is decided later in SigxImage::numbers, once the input is
// known to be a key or an image.
opt::NodePtr sigx_grammar(sigx_args_t& a)
{
    std::vector<opt::NodePtr> members = {
        opt::value("in_file", a.input, "the image or PEM file to be signed"),
        opt::option({"-hv", "--head-version"}).value("headinfo_version", a.head_version).doc("the HeadInfo version"),
        opt::option({"-iv", "--image-version"})
            .value("image_version", a.image_version)
            .doc("the version for the image"),
        opt::option({"-pvk", "--privatekey"})
            .value("privatekey_file", a.private_key)
            .doc("the PEM format Private Key for signing image code")
            .required(),
    };
    // The shared scheme options go in right after -pvk, and the shared encryption options right
    // after -ra, so every member keeps the position written here.
    for (const opt::NodePtr& node : image_scheme_options(a.signature, a.digest, true)) members.push_back(node);
    const std::vector<opt::NodePtr> rest = {
        opt::option({"-npubk", "--next-publickey"})
            .value("next_publickey_file", a.next_public_key)
            .doc("the PEM format Public Key for next image verification"),
        opt::option({"-nss", "--next-signature-scheme"})
            .value("next_signature_scheme", a.next_signature)
            .doc(signature_scheme_doc("the signature scheme info for next public key")),
        opt::option({"-nds", "--next-digest-scheme"})
            .value("next_digest_scheme", a.next_digest)
            .doc(digest_scheme_doc("the digest scheme info for next public key")),
        opt::option({"-ra", "--run-address"})
            .value("image_run_address", a.run_address)
            .doc("the image running absolute address"),
    };
    members.insert(members.end(), rest.begin(), rest.end());
    for (const opt::NodePtr& node : encryption_options(a.encrypt_type, a.encrypt_key, "encrypt_key_file"))
        members.push_back(node);
    members.push_back(
        opt::option({"-pubk", "--public_key"}).value("public_key_file", a.public_key).doc("the public key in header"));
    members.push_back(out_option(a.out, "out_file"));
    members.push_back(opt::option({"-p", "--info-print"}).set(a.info).doc("print the signature info"));
    members.push_back(opt::option({"-d", "--debug-print"}).set(a.debug).doc("print the debug info"));
    members.push_back(
        opt::option({"-bid", "--board_id"}).value("board_id", a.board_id).doc("the board type of the image"));
    return opt::group(members);
}

namespace {

// Two characters, the first in the low byte; nothing gives 0.
bool board_id_of(const std::string& text, uint16_t* out)
{
    *out = 0;
    if (text.empty()) return true;
    // Only exactly two characters are accepted, the first in the low byte: "AB" gives 0x41 | 0x42
    // << 8 = 0x4241.
    if (text.size() != 2) {
        MSG_ERROR("Invalid board id:%s expect in two chars format or null string", text.c_str());
        return false;
    }
    *out = static_cast<uint16_t>(static_cast<uint8_t>(text[0]) | static_cast<uint8_t>(text[1]) << 8);
    return true;
}

class SigxImage {
public:
    // Holds a reference to the parsed arguments, not a copy. numbers() writes a default into
    // a.head_version, so the caller's struct is changed.
    explicit SigxImage(sigx_args_t& args) : a(args) {}

    // The checks run in a fixed order. Paths come first, then the input is read. The input's
    // content picks key mode, and key mode decides which numbers are required and whether a cipher
    // is allowed. Keys are loaded only after all of these. Each failure prints its message and
    // returns false; true means the signed file was written.
    bool run()
    {
        if (!file_exists(a.input)) {
            MSG_ERROR("Inputfile:%s is not existed.", a.input.c_str());
            return false;
        }
        // The signed file may take its source's place, never a key's.
        if (!output_apart_from_inputs(a.out, {a.private_key, a.public_key, a.next_public_key, a.encrypt_key}))
            return false;
        // Without its key the run goes on to say that the image cannot be signed.
        bool have_private = key_files.exists(a.private_key);
        if (!have_private) MSG_WARN("PrivatekeyFile:%s is not existed.", a.private_key.c_str());
        // -pubk and -npubk are optional. Unlike a missing private key, a named one that does not
        // exist stops the run.
        if (!a.public_key.empty() && !key_files.exists(a.public_key)) {
            MSG_ERROR("PubkeyFile:%s is not existed.", a.public_key.c_str());
            return false;
        }
        if (!a.next_public_key.empty() && !key_files.exists(a.next_public_key)) {
            MSG_ERROR("NextPubkeyFile:%s is not existed.", a.next_public_key.c_str());
            return false;
        }
        uint16_t board_id = 0;
        if (!board_id_of(a.board_id, &board_id)) return false;
        std::vector<uint8_t> input;
        // A read failure and an empty file both end here with the same message.
        if (!ReadFileToVector(a.input, input) || input.empty()) {
            MSG_ERROR("Inputfile:%s is empty.", a.input.c_str());
            return false;
        }
        bool pubkey_mode = is_public_key_file(input.data(), input.size());
        if (pubkey_mode)
            MSG_OK("Sign a public key file.");
        else
            MSG_OK("Sign a image file.");
        // This runs after the mode is known, because an image needs -iv and -ra while a public key
        // does not.
        if (!numbers(pubkey_mode)) return false;
        encryption_key_t enc;
        if (!ok_else_print(read_encryption_key(key_files, a.encrypt_type, a.encrypt_key, &enc)) ||
            !ok_else_print(check_input_takes_encryption(input, enc, a.input)))
            return false;
        // A public key is never encrypted, so its header must not name a cipher.
        if (pubkey_mode && enc.type != 0) {
            MSG_ERROR("A public key file is not encrypted, please sign it without encrypt_type.");
            return false;
        }
        // The next key has no private part, so only its public file and scheme are loaded. When
        // -npubk is absent, its empty path is passed on unchanged.
        key_material_t key, next;
        if (!load_key_files(key_files, a.signature, have_private ? a.private_key : "", a.public_key, &key) ||
            !load_key_files(key_files, a.next_signature, "", a.next_public_key, &next))
            return false;
        // The signer takes the length as an int. This cap of half of INT32_MAX keeps the cast
        // below, and the size derived from it, within int.
        if (input.size() > INT32_MAX / 2) {
            MSG_ERROR("Inputfile:%s is too large to sign.", a.input.c_str());
            return false;
        }
        int input_len = static_cast<int>(input.size());
        // The buffer is sized by sign_image_v2_max_size before signing. out_len receives the bytes
        // actually produced, and only that many are written.
        std::vector<uint8_t> out(sign_image_v2_max_size(input_len));
        int out_len = 0;
        image_v2_request_t req;
        // Scheme names are turned into types here: the key's from a.digest and a.signature, the
        // next key's from a.next_digest and a.next_signature.
        req.key = key_ref_of(key, get_digest_type(a.digest.c_str()), get_signature_type(a.signature.c_str()));
        req.next = key_ref_of(next, get_digest_type(a.next_digest.c_str()), get_signature_type(a.next_signature.c_str()));
        req.encryption = enc.ref();
        // head_version and image_version were parsed with UINT16_MAX as their limit before these
        // narrowing casts. run_address keeps all 64 bits.
        req.head_version = static_cast<uint16_t>(head_version);
        req.image_version = static_cast<uint16_t>(image_version);
        req.run_address = run_address;
        req.board_id = board_id;
        req.pubkey_mode = pubkey_mode;
        req.debug = a.debug;
        // A nonzero rc is the only failure signal checked, and no file is written in that case.
        int rc = sign_image_v2(input.data(), input_len, req, out.data(), out.size(), &out_len);
        if (rc != 0) {
            MSG_ERROR("image sign error.");
            return false;
        }
        if (!ok_else_print(write_signed_file(a.out, out.data(), static_cast<size_t>(out_len)))) return false;
        MSG_OK("Sign ok.");
        return true;
    }

private:
    // -hv (2 unless given), -iv and -ra, the last two needed for an image.
    bool numbers(bool pubkey_mode)
    {
        // An absent -hv becomes "2" in the argument struct itself, and is then parsed like the
        // others.
        if (a.head_version.empty()) a.head_version = "2";
        if (!pubkey_mode && a.image_version.empty()) {
            MSG_ERROR("Please input the image_version");
            return false;
        }
        if (!pubkey_mode && a.run_address.empty()) {
            MSG_ERROR("Please input the image_run_address");
            return false;
        }
        // The three parses run in order and stop at the first failure, whose status is printed.
        // Each one fills the member that run() reads when it builds the request.
        return ok_else_print(parse_number_option(a.head_version, "-hv", UINT16_MAX, &head_version)) &&
               ok_else_print(parse_number_option(a.image_version, "-iv", UINT16_MAX, &image_version)) &&
               ok_else_print(parse_number_option(a.run_address, "-ra", UINT64_MAX, &run_address));
    }

    sigx_args_t& a;
    KeyFileSet key_files;  // the run's key files, each read once
    uint64_t head_version = 0;
    uint64_t image_version = 0;
    uint64_t run_address = 0;
};

int sigx_run(sigx_args_t& args)
{
    // When -d is given, the global log level becomes 3 before any check runs, so it covers the
    // whole run.
    if (args.debug) g_log_level = 3;
    // The boolean outcome becomes the command's result: 0 on success, -1 on any failure.
    return SigxImage(args).run() ? 0 : -1;
}

}  // namespace

int sigx(int argc, char** argv)
{
    return run_command(argc, argv, sigx_grammar, sigx_run);
}
