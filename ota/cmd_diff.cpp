// The diff command: makes a differential patch from two files (-i), checks that a
// patch turns one file into another (-t), applies a patch (-a), and builds an
// over-the-air update from two image packages (-f). The first three take the
// engine's settings from a diff configuration file or an image package.
#include "ota/cmd_diff.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/command_shape.h"
#include "app/commands.h"
#include "app/common.h"
#include "app/console.h"
#include "app/same_file.h"
#include "image/image_package.h"
#include "image/signing_keys.h"
#include "ota/diff_config.h"
#include "ota/ota_update.h"

// Options come in any order within a road, so a missing configuration source is
// reported by the road itself rather than blocking the road's options.
opt::NodePtr diff_grammar(diff_args_t& a)
{
    opt::NodePtr patch_roads = opt::group({
        opt::one_of({opt::value("diffconfig.yaml", a.config), opt::value("image.zip", a.old_zip)}),
        opt::one_of({
            opt::group({
                opt::option({"-i", "--input"})
                    .set(a.input)
                    .value("oldFile", a.old_file)
                    .value("newFile", a.new_file)
                    .doc("diff the old and new image files then generate a patch file."),
                opt::option({"-o", "--output"}).set(a.out_patch).value("outName", a.out_name).doc("the output file name."),
            }),
            opt::option({"-t", "--test"})
                .set(a.test)
                .value("oldFile", a.old_file)
                .value("newFile", a.new_file)
                .value("patchFile", a.patch_file)
                .doc("test patch function."),
            opt::option({"-a", "--patch"})
                .set(a.apply)
                .value("oldFile", a.old_file)
                .value("patchFile", a.patch_file)
                .doc("patch the oldFile to a newFile."),
        }),
    });
    std::vector<opt::NodePtr> ota_road = {
        opt::option({"-f", "--fota"})
            .set(a.fota)
            .value("oldImage.zip", a.old_zip)
            .value("newImage.zip", a.new_zip)
            .doc("generate FOTA image file from two image.zip."),
        opt::option({"-v", "--version"}).set(a.ver).value("version", a.version).doc("the new image version").required(),
        opt::option({"-o", "--output"}).set(a.out_fota).value("outName", a.out_name),
        opt::option({"-s", "--signature"})
            .set(a.sign)
            .value("keySn", a.key_sn)
            .value("urlString", a.url)
            .value("publickey", a.pubkey)
            .doc("sign with keySn via net. it will use default url when the urlString is empty."),
    };
    signing_style_t signing;
    signing.aad_doc = "aad hex string,  for AES_128_CCM";  // two blanks: this page has always shown them
    append_signing_options(ota_road, a.signing, signing);
    ota_road.push_back(
        opt::option({"-cp", "--cp"})
            .set(a.cp)
            .value("compress_preset", a.preset)
            .doc("compress preset, 0-9, use 0 default"));
    return opt::group({
        opt::one_of({patch_roads, opt::group(ota_road)}),
        opt::option({"-r", "--force"}).set(a.force).doc("generate FOTA image, although they are exactly the same."),
        opt::option({"-p", "--print-info"}).set(a.print_info).doc("print the info"),
        opt::option({"-d", "--debug-print"}).set(a.debug).doc("print the debug info"),
    });
}

namespace {

// Results of the -f road before the update is built.
constexpr int kDiffOldPackageNotLoaded = -2;
constexpr int kDiffKeyNotSetUp = -15;
constexpr int kDiffBadPreset = -19;

// Where -a writes the patched file.
const char* const kPatchedFile = "./new_file";

// The file a road writes must not be one it reads: a plain line says so.
bool output_apart(const std::string& output, const std::vector<std::string>& inputs)
{
    Status apart = check_output_not_input(output, inputs);
    if (!apart) printf("%s\n", apart.reason.c_str());
    return apart.ok();
}

// A road's result: 0, or -1 after one plain line with the first reason its steps gave.
int road_result(const Status& load, const Status& work)
{
    const Status& first = load ? work : load;
    if (first) return 0;
    printf("%s\n", first.reason.c_str());
    return -1;
}

int make_patch(const diff_args_t& a)
{
    printf("%s|%s|%s|%s\n", a.config.c_str(), a.old_file.c_str(), a.new_file.c_str(), a.out_name.c_str());
    std::string out = a.out_patch ? a.out_name : "delta.patch";
    if (!output_apart(out, {a.config, a.old_file, a.new_file})) return -1;
    DiffConfig cfg;
    Status load = cfg.loadDiffParams(a.config);
    Status made = cfg.diffFiles(a.old_file, a.new_file, out);
    cfg.clear();
    return road_result(load, made);
}

int test_patch(const diff_args_t& a)
{
    printf("%s|%s|%s|%s\n", a.config.c_str(), a.old_file.c_str(), a.new_file.c_str(), a.patch_file.c_str());
    DiffConfig cfg;
    Status load = cfg.loadDiffParams(a.config);
    Status tested = cfg.testPatch(a.old_file, a.new_file, a.patch_file);
    cfg.clear();
    if (road_result(load, tested) != 0) return -1;
    printf("patch test successful\n");
    return 0;
}

int apply_patch(const diff_args_t& a)
{
    printf("%s|%s|%s\n", a.config.c_str(), a.old_file.c_str(), a.patch_file.c_str());
    // The new file may take the old one's place, as a device's update does.
    if (!output_apart(kPatchedFile, {a.config, a.patch_file})) return -1;
    DiffConfig cfg;
    Status load = cfg.loadDiffParams(a.config);
    Status applied = cfg.patchFile(a.old_file, a.patch_file, kPatchedFile);
    cfg.clear();
    if (road_result(load, applied) != 0) return -1;
    printf("patch file successful\n");
    return 0;
}

// The signing key of -spk, -dt and -st; without -spk a key without a scheme, which
// makes the update signed with the package's built-in key.
bool load_key(ImagePackage& package, const signing_options_t& s, sign_key_t* key)
{
    aes_ccm_param ccm = {};
    if (s.signature == "AES_128_CCM" && setCcmParam(s.iv, s.aad, s.tag_len, &ccm) != 0) return false;
    return genDefaultSignatureKey(package, {s.private_key, "", s.digest, s.signature, &ccm}, key) == 0;
}

// The .xz preset of -cp: 0 when not given, else a number from 0 to 9.
bool parse_preset(const std::string& text, uint8_t* preset)
{
    uint64_t value = 0;
    if (!text.empty() && (!ParseNumber(text, &value) || value > 9)) return false;
    *preset = static_cast<uint8_t>(value);
    return true;
}

void report_fota_failure(int rc)
{
    switch (rc) {
    case kOtaDiffNoFit: MSG_ERROR("Diff ram_buf maybe error!"); break;
    case kOtaTooManyPieces: MSG_ERROR("Diff piece num is overflow!"); break;
    case kOtaNothingToUpdate: MSG_ERROR("All the images are same!"); break;
    case kOtaMiscOverflow: MSG_ERROR("Partition misc overflow!"); break;
    case kOtaNoMisc: MSG_ERROR("There is no misc partition!"); break;
    case kOtaFailed: MSG_ERROR("Generate ota img error!"); break;
    default: break;
    }
    MSG_ERROR("Generate ota img failed !");
}

int make_fota(diff_args_t& a)
{
    ImagePackage package;
    if (!package.LoadZipFile(a.old_zip, "", true)) {
        MSG_ERROR("LoadZipFile error!");
        return kDiffOldPackageNotLoaded;
    }
    auto key = std::make_unique<sign_key_t>();  // some 10 KB: kept off the stack
    if (!load_key(package, a.signing, key.get())) {
        MSG_ERROR("Generate private key failed,please check the input arguments!");
        return kDiffKeyNotSetUp;
    }
    uint8_t preset = 0;
    if (!parse_preset(a.preset, &preset)) {
        MSG_ERROR("Comepress preset should set 0 ~ 9!");
        return kDiffBadPreset;
    }
    ota_file_request_t request;
    request.new_package_path = a.new_zip;
    request.output_name = a.out_name;
    request.key_serial_number = a.key_sn;
    request.service_url = a.url;
    request.public_key_text = a.pubkey;
    request.version_text = a.version;
    request.force = a.force;
    request.key_entry = key.get();
    request.compression_preset = preset;
    request.inputs = {a.old_zip, a.new_zip, a.signing.private_key};
    int rc = GenerateOTAFile(package, request);
    if (rc != 0) report_fota_failure(rc);
    return rc;
}

int diff_run(diff_args_t& a)
{
    if (a.debug) g_log_level = 3;

    if (a.input) {
        int rc = make_patch(a);
        if (rc != 0) return rc;
    }
    if (a.test) {
        int rc = test_patch(a);
        if (rc != 0) return rc;
    }
    if (a.apply) {
        int rc = apply_patch(a);
        if (rc != 0) return rc;
    }
    if (a.fota) return make_fota(a);
    return 0;
}

}  // namespace

int diff(int argc, char** argv)
{
    return run_command(argc, argv, diff_grammar, diff_run);
}
