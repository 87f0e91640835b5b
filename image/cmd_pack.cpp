// The pack command: image files into a PACK container, compressed and signed on
// request, or, without a head version, into the headerless pack.
#include "image/cmd_pack.h"

#include "app/command_shape.h"
#include "app/commands.h"
#include "app/common.h"
#include "app/console.h"
#include "app/same_file.h"
#include "image/pack_container.h"
#include "image/pack_writer.h"
#include "image/signing_keys.h"
#include "security/default_key_name.h"

// Input files and output are required; the shared signing options go after -hv, and -d comes last.
opt::NodePtr pack_grammar(pack_args_t& a)
{
    std::vector<opt::NodePtr> members = {
        opt::option({"-i", "--input"}).values("input file", a.inputs).doc("input binary files").required(),
        opt::option({"-o", "--output"}).value("output file", a.output).doc("the output binary file").required(),
        opt::option({"-n", "--align-size"})
            .value("align size", a.align)
            .doc("byte size to align, default is 512 Bytes"),
        opt::option({"-c", "--compress"}).set(a.compress).doc("compress each image"),
        opt::option({"-hv", "--head-version"})
            .value("head_version", a.head_version)
            .doc("the header for combined binary"),
    };
    append_signing_options(members, a.signing);
    members.push_back(opt::option({"-d", "--debug-print"}).set(a.debug).doc("print the debug info"));
    return opt::group(members);
}

namespace {

// Used when -n is absent; an -n value replaces it only after passing the 1 to PACK_MAX_ALIGN
// check.
const int kDefaultAlign = 512;

// A number of the command line ("0x" for hexadecimal) from `min` to `max`.
bool number_in_range(const std::string& text, uint64_t min, uint64_t max, int* out)
{
    uint64_t value = 0;
    // The bounds are inclusive and the value is cast to int, so callers keep max within int: for
    // example "0x200" yields 512, and "0" fails a min of 1.
    if (!ParseNumber(text, &value) || value < min || value > max) return false;
    *out = static_cast<int>(value);
    return true;
}

// The -spk key, in the built-in key's place.
bool load_key(const signing_options_t& s, sign_key_t* key)
{
    // Both schemes are checked before the CCM parameters or any key file.
    if (s.digest.empty() || s.signature.empty()) {
        MSG_ERROR("Please input digest_scheme and signature_scheme.");
        return false;
    }
    aes_ccm_param ccm = {};
    // The -iv, -aad and -tlen values matter only to AES_128_CCM; other schemes pass a zeroed ccm.
    if (s.signature == "AES_128_CCM" && setCcmParam(s.iv, s.aad, s.tag_len, &ccm) != 0) {
        MSG_ERROR("AES_128_CCM signs with the -iv, -aad and -tlen values.");
        return false;
    }
    // The pack keeps no key list.
    if (read_signing_key(DEF_KEY_NAME, {s.private_key, "", s.digest, s.signature, &ccm}, nullptr,
                         read_default_public_key(), key) != 0) {
        MSG_ERROR("Generate private key failed,please check the input arguments!");
        return false;
    }
    return true;
}

int pack_run(pack_args_t& a)
{
    if (a.debug) g_log_level = 3;
    // A copy, so the key path joins the inputs the output must stay apart from without changing
    // a.inputs.
    std::vector<std::string> inputs = a.inputs;
    inputs.push_back(a.signing.private_key);
    if (!output_apart_from_inputs(a.output, inputs)) return -1;
    int align = kDefaultAlign;
    // An empty -n keeps 512; out-of-range or non-numeric text stops the run before any packing.
    if (!a.align.empty() && !number_in_range(a.align, 1, PACK_MAX_ALIGN, &align)) {
        MSG_ERROR("Align size [%s] is wrong, it must be a number from 1 to %u.", a.align.c_str(),
                  static_cast<unsigned>(PACK_MAX_ALIGN));
        return -1;
    }
    // Without -hv the headerless pack is written, so options that need a header are refused first.
    if (a.head_version.empty()) {
        if (a.signing.sign) {
            MSG_ERROR("The pack without a header has no signature; sign with -hv 2 or above.");
            return -1;
        }
        if (a.compress) {
            MSG_ERROR("The pack without a header holds its images as they are; compress with a head version (-hv).");
            return -1;
        }
        return PackPlainFiles(a.inputs, a.output, align) ? 0 : -1;
    }
    int head_version = 0;
    // Parsed only on the header path; an empty -hv never reaches here.
    if (!number_in_range(a.head_version, 0, 0xFFFF, &head_version)) {
        MSG_ERROR("Head version [%s] is wrong, it must be a number from 0 to 65535.", a.head_version.c_str());
        return -1;
    }
    // Zeroed and filled only when signing; the null pointer passed otherwise tells PackFileList to
    // write an unsigned pack.
    sign_key_t key = {};
    if (a.signing.sign && !load_key(a.signing, &key)) return -1;
    const sign_key_t* signing_key = a.signing.sign ? &key : nullptr;
    return PackFileList(a.inputs, a.output, align, head_version, a.compress, signing_key) ? 0 : -1;
}

}  // namespace

int pack(int argc, char** argv)
{
    return run_command(argc, argv, pack_grammar, pack_run);
}
