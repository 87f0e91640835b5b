// The image command: every change to an image package that is not packing, combining
// into a PKLT file or programming. One run loads the package, performs the steps its
// options select in a fixed order, saves the package after each step that changed it,
// and ends non-zero when a step it was asked for failed.
#include "image/cmd_image.h"

#include <map>
#include <string>
#include <vector>

#include "app/command_shape.h"
#include "app/commands.h"
#include "app/console.h"
#include "app/host_files.h"
#include "image/image_package.h"
#include "image/kv_partition.h"
#include "image/package_import.h"
#include "image/package_manifests.h"
#include "image/package_summary.h"
#include "image/partition_export.h"
#include "image/partition_signing.h"
#include "image/partition_verify.h"
#include "image/second_package.h"
#include "image/signing_keys.h"
#include "security/crypto_types.h"
#include "security/digest.h"

namespace {

// Importing, manifests and kv, or exporting, with the HEX and whole-flash outputs.
opt::NodePtr output_group(image_args_t& a)
{
    return opt::group({
        opt::one_of({
            opt::group({
                opt::option({"-i", "--import"})
                    .set(a.import)
                    .value("file or directory", a.import_path)
                    .doc("add file from a single file or directory to the zip file"),
                opt::option({"-s", "--signature"})
                    .set(a.net_mtb)
                    .value("sn", a.sn)
                    .value("urlstring", a.url)
                    .value("publickey", a.pubkey)
                    .doc("the product signature"),
                opt::option({"-l", "--local"}).set(a.local_mtb).doc("the development signature"),
                opt::option({"-k", "--kvset"}).set(a.kv).doc("add user default data"),
            }),
            opt::option({"-o", "--output"})
                .set(a.output)
                .value("partition", a.out_partition)
                .value("filename", a.out_file)
                .doc("the input file is raw file")
                .required(),
            opt::option({"-e", "--export"})
                .set(a.export_all)
                .value("directory", a.export_dir)
                .doc("export all file to directory")
                .required(),
        }),
        opt::option({"-x", "--hex"}).set(a.hex).doc("generate hex file"),
        opt::option({"-tb", "--total_bin"}).set(a.total_bin).doc("generate total binary file"),
        opt::option({"-kp", "--kp"}).set(a.kp).doc("add kp in total hex file"),
    });
}

opt::NodePtr signing_group(image_args_t& a)
{
    signing_style_t style;
    style.required = true;
    std::vector<opt::NodePtr> members;
    append_signing_options(
        members, a.signing, style,
        {
            opt::option({"-hv", "--head-version"}).value("head version", a.head_version).doc("the header version"),
            opt::option({"-pn", "--partition"}).value("partition_name", a.partition).doc("partition name"),
            opt::option({"-kn", "--keyname"}).value("key_name", a.key_name).doc("public key name"),
            opt::option({"-iver", "--image-version"})
                .value("image_version", a.image_version)
                .doc("the version for the image"),
        });
    return opt::group(members);
}

}  // namespace

// Options may come in any order: a strict sequence would block an option given before
// the package path.
opt::NodePtr image_grammar(image_args_t& a)
{
    return opt::group({
        opt::value("image zip file", a.zip),
        opt::option({"-w", "--password"}).value("password", a.password).doc("password for zip file"),
        opt::one_of({
            output_group(a),
            opt::option({"-c", "--combine"})
                .set(a.combine)
                .value("zip file", a.second_zip)
                .doc("combine the new zip file into image zip")
                .required(),
            opt::option({"-m", "--compare"})
                .set(a.compare)
                .value("zip file", a.second_zip)
                .doc("compare the partition parameters of two image zip files")
                .required(),
            signing_group(a),
            opt::option({"-mt", "--mtb"}).set(a.mtb).doc("generate bmtb&imtb partition data").required(),
            opt::option({"-pk", "--pkey"}).set(a.pkey).doc("generate pkey partition data").required(),
            opt::option({"-op", "--otp"}).set(a.otp).doc("generate otp partition data").required(),
            opt::option({"-rop", "--rotp"}).set(a.rotp).doc("rebuild otp partition data").required(),
            opt::option({"-vf", "--verify"})
                .set(a.verify)
                .value("partition name", a.partition)
                .doc("verify image with partition name")
                .required(),
        }),
        opt::option({"-v", "--version"}).value("version", a.version).doc("the app version in mtb"),
        opt::option({"-p", "--print-info"}).set(a.print).doc("print the image info"),
        opt::option({"-d", "--debug-print"}).set(a.debug).doc("print the debug info"),
    });
}

namespace {

const char* const kManifests[] = {"imtb", "bmtb"};

bool is_manifest(const std::string& name)
{
    return name == kManifests[0] || name == kManifests[1];
}

// The image of every partition of the package by name, as the SHA-256 of its bytes
// (empty when it has none or it can't be read), to tell which images a step changed.
std::map<std::string, std::string> image_digests(const ImagePackage& package)
{
    std::map<std::string, std::string> out;
    for (const PartitionInfo& part : package.getPartitions()) {
        DigestStream digest(DIGEST_SHA256);
        uint8_t bytes[MAX_DIGEST_SIZE];
        uint32_t len = 0;
        if (part.has_image() && part.bytes.stream(0, part.bytes.size(), [&digest](const uint8_t* data, size_t n) {
                digest.update(data, n);
                return true;
            }))
            len = digest.finish(bytes);
        out[part.name] = std::string(bytes, bytes + len);
    }
    return out;
}

// The manifests describe every image as it was when they were made: when a step changed
// images and left the manifests as they were, they are out of date.
void say_stale_manifests(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after, const char* step)
{
    std::vector<std::string> manifests;
    for (const char* name : kManifests) {
        auto was = before.find(name);
        auto is = after.find(name);
        if (was == before.end() || was->second.empty()) continue;
        if (is == after.end() || is->second != was->second) return;  // made anew with the images
        manifests.push_back(name);
    }
    std::string changed;
    int count = 0;
    for (const auto& image : after) {
        auto was = before.find(image.first);
        if (is_manifest(image.first) || (was != before.end() && was->second == image.second)) continue;
        changed += (count++ == 0 ? "" : ", ") + image.first;
    }
    if (manifests.empty() || count == 0) return;
    const bool both = manifests.size() == 2;
    const bool one = count == 1;
    MSG_WARN("%s %s made before %s changed [%s] and %s %s as %s; signing the package again makes the manifests anew.",
             both ? "imtb and bmtb" : manifests[0].c_str(), both ? "were" : "was", step, changed.c_str(),
             both ? "describe" : "describes", one ? "it" : "them", one ? "it was" : "they were");
}

class ImageRun {
public:
    ImageRun(const image_args_t& args) : a(args) {}

    // The steps in their fixed order; the result is the exit status.
    int run()
    {
        int result = load();
        if (result == 0) result = second_package();
        if (result == 0) result = exports();
        if (result == 0) result = generate();
        if (result != 0) return result;
        if (a.signing.sign) sign();
        if (a.verify && !ImgRSAVerify(package, {a.partition})) fail_step("ImgRSAVerify failed");
        if (a.mtb) step(GeneratedMTBCommon(package, {a.version, a.key_name}), "Generated MTB Common failed");
        if (a.pkey) partition_step("pkey", [this] { return GeneratePKeyFile(package); }, "GeneratePKeyFile failed");
        if (a.rotp) partition_step("otp", [this] { return RebuildOTPFile(package); }, "RebuildOTPFile failed");
        if (a.print) printInfo(package);
        return status;
    }

private:
    // Whatever a step changed, the HEX and whole-flash members are made again from the
    // images in the same save, unless the step has just made them.
    void save(bool outputs_made = false)
    {
        if (!outputs_made) refreshOutputFiles(package);
        if (!package.SaveZipFile(a.zip, a.password)) status = -1;
    }

    // The image of a partition as the package holds it; empty when it has none.
    std::vector<uint8_t> image_of(const char* name) const
    {
        PartitionInfo part;
        std::vector<uint8_t> bytes;
        if (package.getPartition(name, part) && part.has_image() && !part.bytes.copyTo(bytes)) bytes.clear();
        return bytes;
    }

    void fail_step(const char* message)
    {
        MSG_ERROR("%s", message);
        status = -1;
    }

    // A step that goes on after a failure: saved when done, else reported.
    void step(bool done, const char* message)
    {
        if (done)
            save();
        else
            fail_step(message);
    }

    // A step that makes one partition's image; false when it failed. The image manifest
    // describes every image: one made before the step, and not made again later in this
    // run, is told to be out of date when the step changed the image.
    template <typename Step>
    bool partition_step(const char* partition, Step make, const char* message, bool manifests_follow = false)
    {
        PartitionInfo imtb;
        const bool manifest_before = !manifests_follow && package.getPartition("imtb", imtb) && imtb.has_image();
        const std::vector<uint8_t> before = manifest_before ? image_of(partition) : std::vector<uint8_t>();
        if (!make()) {
            fail_step(message);
            return false;
        }
        if (manifest_before && image_of(partition) != before)
            MSG_WARN("imtb was made before [%s] changed and describes it as it was; signing the package again "
                     "makes the manifests anew.",
                     partition);
        save();
        return true;
    }

    int load()
    {
        bool loaded = package.LoadZipFile(a.zip, a.password, true);
        bool exists = file_exists(a.zip);
        // Importing may create the package; a package that is there must load.
        if (!loaded && (exists || !a.import)) {
            if (!exists) MSG_ERROR("There is no %s.", a.zip.c_str());  // a damaged one is named by the loader
            MSG_ERROR("LoadZipFile error!");
            return kPackageNotLoaded;
        }
        if (!a.import) return 0;
        // Manifests made by this run (-l, -s) describe the imported images.
        const bool manifests_follow = a.local_mtb || a.net_mtb;
        const bool manifests_before = !image_of(kManifests[0]).empty() || !image_of(kManifests[1]).empty();
        const auto before =
            manifests_follow || !manifests_before ? std::map<std::string, std::string>() : image_digests(package);
        if (!importFiles(package, {a.import_path})) {
            MSG_ERROR("config.yaml error!");
            return -1;
        }
        if (!manifests_follow) say_stale_manifests(before, image_digests(package), "the import");
        refreshOutputFiles(package);
        if (!package.SaveZipFile(a.zip, a.password)) {
            MSG_ERROR("LoadZipFile error!");
            return kPackageNotLoaded;
        }
        return 0;
    }

    int second_package()
    {
        if (a.combine) {
            int result = combineZip(package, {a.second_zip});
            if (result == kPackageNothingShared)
                MSG_ERROR("%s has no member that %s has.", a.second_zip.c_str(), a.zip.c_str());
            if (result != 0) {
                MSG_ERROR("combine zip error!");
                return result;
            }
            save();
        }
        if (a.compare) return compareZip(package, {a.second_zip});
        return 0;
    }

    int exports()
    {
        if (a.output && !exportPartition(package, {a.out_partition, a.out_file, a.hex})) return -1;
        if (a.export_all && !ExportAllFiles(package, {a.export_dir, a.hex, a.total_bin, a.kp})) return -1;
        return 0;
    }

    // The kv partition, the manifests, and the HEX and whole-flash members after them.
    // kv comes first: the manifests describe its image too.
    int generate()
    {
        if (a.kv && !partition_step("kv", [this] { return GenerateKVFile(package); }, "Generate KV File failed...",
                                    a.net_mtb || a.local_mtb))
            return -1;
        if (a.net_mtb) {
            if (!GeneratedMTB(package, {a.version, a.sn, a.url, a.pubkey})) {
                MSG_ERROR("GEN MTB via net failed...");
                return -1;
            }
            save();
        }
        if (a.local_mtb) {
            if (!GeneratedMTB(package, {a.version, "", "", ""})) {
                MSG_ERROR("Generated MTB local signature failed...");
                return -1;
            }
            save();
        }
        if ((a.import || a.local_mtb || a.net_mtb) && (a.hex || a.total_bin)) {
            bool made = GenerateOutputFiles(package, {a.hex, a.total_bin});
            if (!made) fail_step("Generate hex or total_image.bin failed.");
            save(made);
        }
        return 0;
    }

    void sign()
    {
        const signing_options_t& s = a.signing;
        // A scheme the images' signature form can't carry is refused before the key is
        // read: no key of it could sign them.
        if (!ok_else_print(check_signature_form(get_signature_type(s.signature.c_str()), !a.head_version.empty()))) {
            fail_step("Generate private key failed,please check the input arguments!");
            return;
        }
        aes_ccm_param ccm{};  // no IV and no additional data unless given
        bool ccm_ok = s.signature != "AES_128_CCM" || setCcmParam(s.iv, s.aad, s.tag_len, &ccm) == 0;
        sign_key_t key;
        const named_key_request_t request = {a.key_name, {s.private_key, "", s.digest, s.signature, &ccm}};
        if (!ccm_ok || GenSignatrueKey(package, request, &key) != 0) {
            fail_step("Generate private key failed,please check the input arguments!");
            return;
        }
        // Signing and the manifests after it are saved together or not at all: a key the
        // manifests cannot take is refused before any image is signed.
        const mtb_common_request_t manifests{a.version, a.key_name};
        if (!checkManifestKey(package, manifests) ||
            !SignImagesInZip(package, {a.key_name, a.partition, a.head_version, a.image_version})) {
            fail_step("Sign failed.");
            return;
        }
        if (!GeneratedMTBCommon(package, manifests)) {
            fail_step("Generated MTB Common failed");
            return;
        }
        save();
    }

    const image_args_t& a;
    ImagePackage package;
    int status = 0;
};

int image_run(image_args_t& args)
{
    if (args.debug) g_log_level = 3;
    return ImageRun(args).run();
}

}  // namespace

int image(int argc, char** argv)
{
    return run_command(argc, argv, image_grammar, image_run);
}
