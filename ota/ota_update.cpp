/*
 * Builds an update file from an old and a new image package. GenerateOTAFile picks the signing
 * key, checks the new package's path and the version, loads and parses both packages, then chooses
 * the mode. A/B packing is used when any partition is UPDATE_AB, and the full/diff FOTA path when
 * any is DIFF or FULL; the two cannot be mixed. On the full/diff path, full_diff_update checks the
 * misc partition, the partition tables and the update kinds, collects one image per partition and
 * has write_package sign and lay them out in memory. The result is written only when it fits in
 * misc together with a reserve.
 */
#include "ota/ota_update.h"

#include <cstring>

#include "app/bytes.h"
#include "app/console.h"
#include "app/file_output.h"
#include "app/host_files.h"
#include "app/same_file.h"
#include "app/xz_work_dir.h"
#include "image/pack_writer.h"
#include "ota/fota_images.h"
#include "security/default_key_name.h"
#include "security/fota_package.h"
#include "security/net_sign.h"

namespace {

// The helpers below are steps of GenerateOTAFile; their traces carry its name.
const char* const kGenerateOta = "GenerateOTAFile";
// Default output names: fota.bin for a full/diff update and fota.raw for an A/B one.
const char* const kFotaName = "fota.bin";
const char* const kFotaRawName = "fota.raw";
// The alignment and head version handed to PackBinaryFiles for the A/B file.
const int kAbAlign = 64;
const int kAbHeadVersion = 2;

// What one run signs with.
struct ota_signing_t {
    // This points either at the caller's key or at the old package's default key; it is never
    // owned here.
    const sign_key_t* key = nullptr;
    std::string key_sn;  // empty: `key` signs
    std::string url;     // empty: the built-in default
};

// Whether two partitions hold the same image; both are read whole to compare them.
Status same_image(const PartitionInfo& a, const PartitionInfo& b, bool* same)
{
    const uint8_t* a_bytes = nullptr;
    const uint8_t* b_bytes = nullptr;
    Status st = a.image(&a_bytes);
    if (st) st = b.image(&b_bytes);
    *same = st && a.bytes.size() == b.bytes.size() && memcmp(a_bytes, b_bytes, a.bytes.size()) == 0;
    return st;
}

int ab_update(ImagePackage& new_pkg, const std::string& out_name, const ota_signing_t& signing)
{
    pack_request_t pack;
    PackImages& images = pack.images;
    for (const PartitionInfo& part : new_pkg.getPartitions()) {
        // The two partitions of a pair differ only in their last letter.
        const std::string pair = part.name.substr(0, part.name.empty() ? 0 : part.name.size() - 1);
        // A pair name is recorded only once a partition with an image and UPDATE_AB has been
        // added, so only later partitions of an added pair are filtered out.
        if (images.count(pair) != 0) {
            MSG_OK("Filter %s .", part.name.c_str());
            continue;
        }
        if (part.has_image() && part.update == UPDATE_AB) {
            MSG_OK("Add partition %s to pack fota image.", part.name.c_str());
            const uint8_t* image = nullptr;
            if (!ok_else_print(part.image(&image))) return kOtaFailed;
            images[pair].assign(image, image + part.bytes.size());
        }
    }
    // Without a URL the service is reached at its built-in address, as for the FOTA package.
    const std::string url = signing.key_sn.empty() || !signing.url.empty() ? signing.url : NET_SIGN_DEFAULT_URL;
    pack.out_path = out_name;
    pack.align = kAbAlign;
    pack.head_version = kAbHeadVersion;
    pack.key = signing.key;
    pack.key_sn = signing.key_sn;
    pack.url = url;
    return PackBinaryFiles(new_pkg, pack) ? 0 : kOtaFailed;
}

// Walks the new package's partitions and makes the image of each FULL and DIFF one.
int collect_images(const ImagePackage& old_pkg, const std::vector<PartitionInfo>& new_parts,
                   const fota_build_t& build, XzWorkDir& xz, std::vector<fota_image_t>& images, bool* some_diff)
{
    for (const PartitionInfo& part : new_parts) {
        const char* name = part.name.c_str();
        TRACE_D_IN(kGenerateOta, "==>:%s, %d", name, part.update);
        // Special partitions and partitions that are absent from the old package never get an
        // update image.
        if (checkIsSpecialPartitionName(part.name)) continue;
        PartitionInfo old_part;
        if (!old_pkg.getPartition(part.name, old_part)) continue;
        const bool full_or_diff = part.update == UPDATE_DIFF || part.update == UPDATE_FULL;
        // An empty new image is skipped; only partitions meant for FULL or DIFF warn about it.
        if (!part.has_image()) {
            if (full_or_diff) MSG_WARN("New image:[%s] is empty, skip.", name);
            continue;
        }
        if (old_part.has_image()) {
            bool same = false;
            // Every partition whose old and new images both exist is compared, including those not
            // being updated, to catch changed images that have no update kind.
            if (!ok_else_print(same_image(old_part, part, &same))) return kOtaFailed;
            TRACE_D_IN(kGenerateOta, "isSame:%d", same ? 1 : 0);
            // A changed image with no "update" field stops the whole build, so it cannot be left
            // out of the update silently.
            if (part.update == UPDATE_UNSET && !same) {
                MSG_WARN("Image:[%s] is different, but you don't set \"update\" field in \"config.yaml\".\nDo you "
                         "really want to update it?\nPlease check \"config.yaml\" again.",
                         name);
                return kOtaUpdateUnset;
            }
        }
        if (!full_or_diff) continue;
        int rc = 0;
        if (part.update == UPDATE_DIFF) {
            if (!old_part.has_image()) {
                MSG_ERROR("There is no image[%s] found in old images.zip.", name);
                return kOtaNoOldImage;
            }
            // When some_diff is set, the misc reserve is based on the diff settings instead of the
            // erase size.
            rc = add_diff_image(build, old_part, part, images);
            *some_diff = true;
        } else {
            rc = add_full_image(build, xz, old_part, part, images);
        }
        if (rc != 0) return rc;
    }
    return 0;
}

// Signs and lays out the package in `out`: 0, or kOtaFailed after the reason.
int write_package(std::vector<fota_image_t>& images, const ImagePackage& new_pkg, const PartitionInfo& misc, const std::string& version,
                  const ota_signing_t& signing, Bytes& out)
{
    // The records point into `images`, which must stay unchanged until generate_ota_img has run.
    std::vector<fota_img_t> records = fota_records(images);
    PartitionInfo imtb;
    const bool has_imtb = new_pkg.getPartition("imtb", imtb) && imtb.has_image();
    if (!has_imtb && new_pkg.getMtbVersion() == 4)
        MSG_WARN("The new package has no imtb image, so the update carries no image manifest tail.");
    const uint8_t* imtb_bytes = nullptr;
    if (has_imtb && !ok_else_print(imtb.image(&imtb_bytes))) return kOtaFailed;
    const size_t imtb_len = has_imtb ? imtb.bytes.size() : 0;
    ota_img_request_t request;
    request.records = records.data();
    // The count is narrowed to uint16_t.
    request.count = static_cast<uint16_t>(records.size());
    request.key = signing.key;
    request.name_mode = 0;
    request.version_text = version.c_str();
    // The erase size has already been checked to be non-zero by full_diff_update.
    request.alignment = misc.storage.erase_size;
    // An empty serial number or URL is passed as null rather than as an empty string.
    request.key_serial_number = signing.key_sn.empty() ? nullptr : signing.key_sn.c_str();
    request.service_url = signing.url.empty() ? nullptr : signing.url.c_str();
    request.image_manifest = imtb_bytes;
    request.image_manifest_size = imtb_len;
    uint64_t room = 0;
    // fota_package_room gives the size needed; the buffer is zero-filled to that size and then
    // trimmed to the length actually written.
    Status planned = fota_package_room(request, &room);
    if (!planned) {
        MSG_ERROR("%s", planned.reason.c_str());
        return kOtaFailed;
    }
    out.assign(static_cast<size_t>(room), 0);
    uint32_t len = 0;
    const int rc = generate_ota_img(request, out.data(), out.size(), &len);
    if (rc < 0) {
        // Only the two version-length codes get their own message, with a limit of 32 or 64 bytes;
        // every negative code returns kOtaFailed.
        if (rc == kFotaVersionTooLong || rc == kFotaVersionTooLongWide)
            MSG_ERROR("Version:%s is too long!Max size is %d(including the terminating null)", version.c_str(),
                      rc == kFotaVersionTooLong ? 32 : 64);
        TRACE_E_IN(kGenerateOta, "generate_ota_img ota file failed..");
        return kOtaFailed;
    }
    out.resize(len);
    return 0;
}

int full_diff_update(ImagePackage& old_pkg, ImagePackage& new_pkg, const std::string& out_name,
                     const std::string& version, bool force, uint8_t preset, const ota_signing_t& signing)
{
    PartitionInfo misc;
    if (!new_pkg.getPartition("misc", misc)) {
        MSG_ERROR("There is no misc partition found.");
        return kOtaNoMisc;
    }
    // The payloads are aligned to the misc storage's erase unit; refused before any work.
    if (misc.storage.erase_size == 0) {
        MSG_ERROR("The storage of the misc partition has no erase size, so the update's payloads can't be aligned.");
        return kOtaFailed;
    }
    const std::vector<PartitionInfo>& new_parts = new_pkg.getPartitions();
    // A non-zero result from comparing the partition tables is returned unchanged.
    int rc = comparePartitionTable(old_pkg.getPartitions(), new_parts);
    if (rc != 0) return rc;
    bool any = false;
    for (const PartitionInfo& part : new_parts) any |= part.update == UPDATE_DIFF || part.update == UPDATE_FULL;
    if (!any) {
        MSG_ERROR("Please set \"update\" field in \"config.yaml\".");
        return kOtaNoUpdateKind;
    }
    // When every common image is the same, -r (force) is the only way to continue.
    if (checkIsAllImagesSame(old_pkg, new_parts)) {
        MSG_WARN("All common partition images are the same.You can add -r option to make fota image forcibly.");
        if (!force) return kOtaNothingToUpdate;
        MSG_WARN("But you also want to generate fota image.");
    }

    fota_build_t build;
    build.out_name = out_name;
    build.preset = preset;
    build.diff = new_pkg.getDiffParam();
    // The xz working directory lives for the whole run and is shared by every FULL image.
    XzWorkDir xz("fwtool_ota_");
    std::vector<fota_image_t> images;
    bool some_diff = false;
    rc = collect_images(old_pkg, new_parts, build, xz, images, &some_diff);
    if (rc != 0) return rc;
    TRACE_D_IN(kGenerateOta, "fota img count:%d", static_cast<int>(images.size()));
    // This happens, for example, when every FULL or DIFF partition has an empty new image or is
    // missing from the old package.
    if (images.empty()) {
        MSG_WARN("There is no fota binary generated.");
        return kOtaNothingToUpdate;
    }

    Bytes package;
    rc = write_package(images, new_pkg, misc, version, signing, package);
    if (rc != 0) return rc;

    // The sum is done in int64_t so large settings cannot overflow. A flash_buf of 64 and a
    // flash_sector of 16 give 64*1024 + 16*4 = 65600 bytes. A full-only update with an erase size
    // of 4096 gives 8192 bytes.
    int64_t reserve = some_diff ? int64_t{build.diff.flash_buf} * 1024 + int64_t{build.diff.flash_sector} * 4
                                : int64_t{misc.storage.erase_size} * 2;
    // The chip OTA_NO_RESERVE_CHIP gets no reserve at all.
    if (new_pkg.getChip() == OTA_NO_RESERVE_CHIP) reserve = 0;
    TRACE_D_IN(kGenerateOta, "misc_reserve:%lld", static_cast<long long>(reserve));
    const int64_t needed = reserve + static_cast<int64_t>(package.size());
    // For example, a 990000-byte package with a 65600-byte reserve needs 1055600 bytes, which
    // exceeds a misc of 1048576 bytes, so kOtaMiscOverflow is returned.
    if (needed > static_cast<int64_t>(misc.Size)) {
        MSG_ERROR("Diff package is larger than misc size.[%lld,%u]", static_cast<long long>(needed),
                  static_cast<unsigned>(misc.Size));
        return kOtaMiscOverflow;
    }
    TRACE_I_IN(kGenerateOta, "ota image build succeed.[%s]", out_name.c_str());
    // The file is written only after the size check, so an update that does not fit leaves no
    // output file.
    Status written = write_output_file(out_name, package.data(), package.size());
    if (!written) {
        MSG_ERROR("Can't write %s: %s.", out_name.c_str(), written.reason.c_str());
        return kOtaWriteFailed;
    }
    return 0;
}

}  // namespace

bool checkIsSpecialPartitionName(const std::string& name)
{
    static const char* const special[] = {"imtb", "bmtb", "otp", "misc", "kp"};
    for (const char* s : special) {
        if (name == s) {
            TRACE_D("is special part:%s", name.c_str());
            return true;
        }
    }
    return false;
}

bool checkIsAllImagesSame(const ImagePackage& old_pkg, const std::vector<PartitionInfo>& new_parts)
{
    for (const PartitionInfo& part : new_parts) {
        PartitionInfo old_part;
        // Partitions missing from the old package and special partitions are skipped, as are new
        // partitions with no image below.
        if (!old_pkg.getPartition(part.name, old_part) || checkIsSpecialPartitionName(part.name)) continue;
        if (!part.has_image()) continue;
        // An image that can't be read is not the same: the update's walk reads it again
        // and says why.
        bool same = false;
        // A new image with no old counterpart counts as different. When every partition is
        // skipped, the result is true.
        if (!old_part.has_image() || !same_image(old_part, part, &same) || !same) return false;
    }
    return true;
}

int GenerateOTAFile(ImagePackage& old_pkg, ota_file_request_t& request)
{
    const std::string& new_path = request.new_package_path;
    std::string& out_name = request.output_name;
    const sign_key_t* key = request.key_entry;
    ota_signing_t signing;
    signing.key_sn = request.key_serial_number;
    signing.url = request.service_url;
    if (!signing.key_sn.empty()) {
        MSG_OK("Sign fota image with net.");
        // The service key's modulus checks every signature the service returns before it is stored.
        if (!ok_else_print(hold_net_sign_key(request.public_key_text))) {
            MSG_ERROR("Signing through the network needs the service key's modulus, so its signatures can be checked.");
            return kOtaFailed;
        }
    }
    if (!file_exists(new_path)) {
        MSG_ERROR("%s is not existed.", new_path.c_str());
        return kOtaNoNewPackage;
    }
    signing.key = key;
    // A key without a digest or signature type is what load_key makes when -spk is absent. In that
    // case the old package's default key is used, and a missing default key fails the run.
    if (key == nullptr || key->digest_type == 0 || key->signature_type == 0) {
        sign_key_t* def_key = nullptr;
        if (!old_pkg.findKey(DEF_KEY_NAME, &def_key)) return kOtaFailed;
        signing.key = def_key;
        if (signing.key_sn.empty())
            MSG_WARN("The update is signed with the built-in development key %s; sign it with your own key (-spk).",
                     DEF_KEY_NAME);
    }
    if (request.version_text.empty()) {
        MSG_ERROR("Please input version");
        return kOtaNoVersion;
    }
    // The configurations are parsed only after the key lookup; a parse failure returns kOtaFailed
    // without a message of its own.
    if (!old_pkg.parseConfig(true)) return kOtaFailed;
    ImagePackage new_pkg;
    if (!new_pkg.LoadZipFile(new_path, "", true) || !new_pkg.parseConfig(true)) return kOtaFailed;

    int full_or_diff = 0, ab = 0;
    for (const PartitionInfo& part : new_pkg.getPartitions()) {
        // Each comparison adds 1 or 0 to its count.
        full_or_diff += part.update == UPDATE_DIFF || part.update == UPDATE_FULL;
        ab += part.update == UPDATE_AB;
    }
    // A package with both FULL/DIFF and AB partitions is refused.
    if (full_or_diff != 0 && ab != 0) {
        MSG_ERROR("Update type full/diff and ab can't coexist.");
        return kOtaFailed;
    }
    // out_name refers into the request, so the caller sees the default name that was chosen.
    if (out_name.empty()) out_name = ab != 0 ? kFotaRawName : kFotaName;
    // The output must not be one of the inputs: the old zip, the new zip or the private key.
    if (!output_apart_from_inputs(out_name, request.inputs)) return kOtaWriteFailed;
    const std::string out_dir = parent_folder(out_name);
    // The folder is made only when it is missing, and failing to make it stops the run before any
    // work starts.
    if (!out_dir.empty() && !file_exists(out_dir) && !make_folders(out_dir)) {
        MSG_ERROR("Can't make the folder %s.", out_dir.c_str());
        return kOtaWriteFailed;
    }
    TRACE_D("outname: %s", out_name.c_str());
    // The A/B path does not use the version, the force flag or the compression preset.
    if (ab != 0) return ab_update(new_pkg, out_name, signing);
    return full_diff_update(old_pkg, new_pkg, out_name, request.version_text, request.force,
                            request.compression_preset, signing);
}
