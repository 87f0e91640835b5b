// The sig command: signs one standalone image file. With a head version it writes the
// version-1 signed image; without one only the image's trust-boot block.
#include "image/cmd_sig.h"

#include <vector>

#include "app/command_shape.h"
#include "app/commands.h"
#include "app/console.h"
#include "app/host_files.h"
#include "app/same_file.h"
#include "image/standalone_signing.h"
#include "security/crypto_types.h"
#include "security/mtb_v4.h"
#include "security/signed_image_v1.h"

// Options are gathered in four runs: the image and device options, the image scheme options, the
// root-key and address options, then encryption and flags, and all four are put in one group.
opt::NodePtr sig_grammar(sig_args_t& a)
{
    const char* dev_doc = "store memory device type\nMust be one of the following:\nSRAM\nSPI_Flash\neMMC_Flash";
    const char* run_dev_doc = "run memory device type\nMust be one of the following:\nSRAM\nSPI_Flash\neMMC_Flash";
    std::vector<opt::NodePtr> members = {
        opt::value("image_file", a.image, "the image file to be signed"),
        opt::option({"-n", "--name"}).value("image name", a.name).doc("the name for the image"),
        opt::option({"-iver", "--image-version"})
            .value("image_version", a.image_version)
            .doc("the version for the image"),
        opt::option({"-s", "--signature"})
            .value("prvkey_file_path", a.private_key)
            .doc("the PEM format Private Key for signing image code"),
        opt::option({"-v", "--verify"})
            .value("pubkey_file_path", a.public_key)
            .doc("the PEM format Public Key for verifying singed(image code)"),
        out_option(a.out, "out file"),
        opt::option({"-t", "--device-type"}).value("device type", a.dev_type).doc(dev_doc),
        opt::option({"-a", "--offset"})
            .value("offset", a.offset)
            .doc("the address of selected store memory device which image file will write to"),
        opt::option({"-tr", "--run-device-type"}).value("run device type", a.run_dev_type).doc(run_dev_doc),
        opt::option({"-ar", "--run-offset"})
            .value("run offset", a.run_offset)
            .doc("the address of selected run memory device which image file will write to"),
    };
    // image_scheme_options fills a.signature and a.digest, the schemes that run() turns into
    // types.
    for (const opt::NodePtr& node : image_scheme_options(a.signature, a.digest, false)) members.push_back(node);
    const std::vector<opt::NodePtr> rest = {
        opt::option({"-b", "--bmtb"}).set(a.bmtb).doc("signed image file include bmtb or not"),
        opt::option({"-c", "--sector"}).value("sector_size", a.sector).doc("the sector size about flash"),
        opt::option({"-hv", "--head-version"}).value("head version", a.head_version).doc("the header version"),
        opt::option({"-prvk0", "--private-key0"})
            .value("root_prvkey_file_path", a.root_private_key)
            .doc("the PEM format Private Key for signing 2nd Public Key"),
        opt::option({"-pubk0", "--public-key0"})
            .value("root_pubkey_file_path", a.root_public_key)
            .doc("the PEM format Public Key for verifying signed(2nd Public Key)"),
        opt::option({"-ds0", "--digest-scheme0"})
            .value("digest_scheme0", a.root_digest)
            .doc(digest_scheme_doc("the hash type to hash(2nd pubkey)")),
        opt::option({"-ss0", "--signature-scheme0"})
            .value("signature_scheme0", a.root_signature)
            .doc(signature_scheme_doc("the signature type to sign(hash(2nd pubkey))")),
        opt::option({"-ra", "--run-address"})
            .value("image_run_address", a.run_address)
            .doc("the absolute address of image run"),
    };
    // The root-key and address options are appended after the scheme options.
    members.insert(members.end(), rest.begin(), rest.end());
    for (const opt::NodePtr& node : encryption_options(a.encrypt_type, a.encrypt_key, "encrypt_key_file_path"))
        members.push_back(node);
    members.push_back(opt::option({"-ark", "--addrootkey"}).set(a.add_root_key).doc("add root key under header"));
    members.push_back(opt::option({"-xip", "--xip"}).set(a.xip).doc("the image whether is xip"));
    members.push_back(opt::option({"-d", "--debug-print"}).set(a.debug).doc("print the debug info"));
    return opt::group(members);
}

namespace {

// A block with a device type of 0 would name no device at all.
bool dev_type_of(const std::string& name, const char* option, int* out)
{
    *out = get_dev_type(name.c_str());
    // get_dev_type gives 0 for a name it doesn't know; the option text lets the message name -t or
    // -tr.
    if (*out != 0) return true;
    MSG_ERROR("%s %s is not a device type.", option, name.c_str());
    return false;
}

// Validates the arguments, loads the image key, then writes either a trust-boot block or a signed
// image. The key files are read through one KeyFileSet shared by the image key, the root key and
// the encryption key.
class SigImage {
public:
    explicit SigImage(sig_args_t& args) : a(args) {}

    // Checks come before any key is read: the image exists, the output is apart from the kept
    // files, and each given key has its schemes.
    bool run()
    {
        if (!file_exists(a.image)) {
            MSG_ERROR("ImageFile:%s is not existed.", a.image.c_str());
            return false;
        }
        // A signed image may take its source's place; a trust-boot block alone, or
        // anything in a key's place, may not.
        std::vector<std::string> kept = {a.private_key, a.public_key, a.root_private_key, a.root_public_key,
                                         a.encrypt_key};
        if (a.head_version.empty()) kept.push_back(a.image);
        if (!output_apart_from_inputs(a.out, kept)) return false;
        // A public key with no private key skips this check; only a private key demands both
        // schemes.
        if (!a.private_key.empty() && (a.digest.empty() || a.signature.empty())) {
            MSG_ERROR("Please input signature_scheme and digest_scheme for image code.");
            return false;
        }
        // A root key needs its public key and both root schemes here; it is loaded only on the
        // signed-image path.
        if (!a.root_private_key.empty()) {
            if (a.root_public_key.empty()) {
                MSG_ERROR("There is no root_pubkey_file_path.");
                return false;
            }
            if (a.root_digest.empty() || a.root_signature.empty()) {
                MSG_ERROR("Please input signature_scheme0 and digest_scheme0 for 2nd pubkey.");
                return false;
            }
        }
        // Defaults are written back into the arguments, which is why a is held by non-const
        // reference; only trust_boot_block reads these four.
        if (a.dev_type.empty()) a.dev_type = "SPI_Flash";
        if (a.run_dev_type.empty()) a.run_dev_type = "SPI_Flash";
        if (a.offset.empty()) a.offset = "0";
        if (a.run_offset.empty()) a.run_offset = "0";
        // Kept as numbers without a check here; trust_boot_block learns of an unknown scheme from
        // generate_mtb_v4_img's return code.
        digest_type = get_digest_type(a.digest.c_str());
        signature_type = get_signature_type(a.signature.c_str());
        // A key the user named must load: an image is never left unsigned in its place.
        if (!load_key_files(key_files, a.signature, a.private_key, a.public_key, &key)) return false;
        // Any -hv text, even a non-number, chooses the signed image, and its number is parsed
        // there.
        return a.head_version.empty() ? trust_boot_block() : signed_image();
    }

private:
    bool trust_boot_block()
    {
        std::vector<uint8_t> image;
        if (!ok_else_print(read_input_file(a.image, image))) return false;
        int dev = 0, run_dev = 0;
        uint64_t offset = 0, run_offset = 0;
        // Offsets are capped at UINT32_MAX because the request holds them as uint32_t, so the
        // casts below lose nothing; the defaulted "0" always passes.
        if (!dev_type_of(a.dev_type, "-t", &dev) || !dev_type_of(a.run_dev_type, "-tr", &run_dev) ||
            !ok_else_print(parse_number_option(a.offset, "-a", UINT32_MAX, &offset)) ||
            !ok_else_print(parse_number_option(a.run_offset, "-ar", UINT32_MAX, &run_offset)))
            return false;
        // The image length is passed as uint32_t.
        if (image.size() > UINT32_MAX) {
            MSG_ERROR("ImageFile:%s is larger than 4 GiB.", a.image.c_str());
            return false;
        }
        // A fixed buffer of MTB_V4_BLOCK_MAX; generate_mtb_v4_img reports the used length in
        // block_len.
        uint8_t block[MTB_V4_BLOCK_MAX];
        uint32_t block_len = 0;
        mtb_v4_img_request_t req;
        req.img_name = a.name.c_str();
        req.key = key_ref_of(key, digest_type, signature_type);
        req.dev_type = dev;
        req.offset = static_cast<uint32_t>(offset);
        req.run_dev_type = run_dev;
        req.run_offset = static_cast<uint32_t>(run_offset);
        req.debug = a.debug;
        int rc = generate_mtb_v4_img(req, image.data(), static_cast<uint32_t>(image.size()), block, sizeof(block),
                                     &block_len);
        // The two scheme codes get their own messages before any other negative code is treated as
        // a signing failure.
        if (rc == kMtbNoDigestType) {
            MSG_ERROR("Please input valid digest_scheme.");
            return false;
        }
        if (rc == kMtbNoSignatureType) {
            MSG_ERROR("Please input valid signature_scheme.");
            return false;
        }
        if (rc < 0) {
            // A run without -s has an empty key, which explains the failure.
            if (key.private_key.empty()) MSG_ERROR("There is no private key to sign with, please input prvkey_file_path.");
            MSG_ERROR("image sign error.");
            return false;
        }
        // Only the block is written, never the image bytes.
        return ok_else_print(write_signed_file(a.out, block, block_len));
    }

    bool signed_image()
    {
        std::vector<uint8_t> image;
        if (!ok_else_print(read_input_file(a.image, image))) return false;
        // The image version and run address are needed only on this path.
        if (a.image_version.empty()) {
            MSG_ERROR("Please input the image_version");
            return false;
        }
        if (a.run_address.empty()) {
            MSG_ERROR("Please input the image_run_address");
            return false;
        }
        int root_digest_type = get_digest_type(a.root_digest.c_str());
        int root_signature_type = get_signature_type(a.root_signature.c_str());
        uint64_t head_version = 0, image_version = 0, run_address = 0;
        // -hv and -iver are capped at 16 bits to match the uint16_t casts below; -ra may use all
        // 64 bits.
        if (!ok_else_print(parse_number_option(a.head_version, "-hv", UINT16_MAX, &head_version)) ||
            !ok_else_print(parse_number_option(a.image_version, "-iver", UINT16_MAX, &image_version)) ||
            !ok_else_print(parse_number_option(a.run_address, "-ra", UINT64_MAX, &run_address)))
            return false;
        encryption_key_t enc;
        // The encryption key goes through the same key_files; the image is then checked against
        // the chosen encryption before any signing.
        if (!ok_else_print(read_encryption_key(key_files, a.encrypt_type, a.encrypt_key, &enc)) ||
            !ok_else_print(check_input_takes_encryption(image, enc, a.image)))
            return false;
        // It stays empty without -prvk0, so the size bound below counts a root public key of
        // length 0.
        key_material_t root;
        if (!a.root_private_key.empty()) {
            // A type of 0 marks a scheme name that wasn't recognised; it is checked only when a
            // root key is given.
            if (root_signature_type == 0) {
                MSG_ERROR("Please check the signature_scheme0");
                return false;
            }
            if (root_digest_type == 0) {
                MSG_ERROR("Please check the digest_scheme0");
                return false;
            }
            if (!load_key_files(key_files, a.root_signature, a.root_private_key, a.root_public_key, &root))
                return false;
        }
        // Keeps input_len, an int, at half the int range, leaving room for the int size that
        // sign_image_v1_max_size computes from it.
        if (image.size() > INT32_MAX / 2) {
            MSG_ERROR("ImageFile:%s is too large to sign.", a.image.c_str());
            return false;
        }
        int input_len = static_cast<int>(image.size());
        // Sized to the upper bound; out_len receives the real length, and only that much is
        // written.
        std::vector<uint8_t> out(sign_image_v1_max_size(input_len, static_cast<int>(root.public_key.size())));
        int out_len = 0;
        image_v1_request_t req;
        req.key = key_ref_of(key, digest_type, signature_type);
        req.root = key_ref_of(root, root_digest_type, root_signature_type);
        req.add_root_pubkey = a.add_root_key;
        // The second key depends on -prvk0, while -ark sets add_root_pubkey on its own.
        req.add_second_key = !a.root_private_key.empty();
        req.encryption = enc.ref();
        req.head_version = static_cast<uint16_t>(head_version);
        req.image_version = static_cast<uint16_t>(image_version);
        req.run_address = run_address;
        req.debug = a.debug;
        // Any non-zero code is a failure, with no finer message.
        int rc = sign_image_v1(image.data(), input_len, req, out.data(), out.size(), &out_len);
        if (rc != 0) {
            MSG_ERROR("image sign error.");
            return false;
        }
        return ok_else_print(write_signed_file(a.out, out.data(), static_cast<size_t>(out_len)));
    }

    // Non-const because run() writes in default device types and offsets.
    sig_args_t& a;
    int digest_type = 0;
    int signature_type = 0;
    KeyFileSet key_files;  // the run's key files, each read once
    // The image key, loaded in run() and used by both output paths.
    key_material_t key;
};

// Raises the log level before any step, and turns run()'s result into 0 or -1.
int sig_run(sig_args_t& args)
{
    if (args.debug) g_log_level = 3;
    return SigImage(args).run() ? 0 : -1;
}

}  // namespace

int sig(int argc, char** argv)
{
    return run_command(argc, argv, sig_grammar, sig_run);
}
