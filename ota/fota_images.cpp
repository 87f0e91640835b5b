/*
 * Turns each FULL or DIFF partition of an update into a fota_image_t. A FULL image is carried
 * as-is or xz-compressed. A DIFF image is carried as a patch against the old image, made with the
 * new package's diff settings through a DiffConfig used only for that partition. Every record
 * takes its address and load address from the old partition and its name and storage from the new
 * one. fota_records then builds flat records whose pointers point into each image's vectors, so
 * the images must stay unchanged while those records are in use.
 */
#include "ota/fota_images.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "app/bytes.h"
#include "app/console.h"
#include "app/file_names.h"
#include "app/file_output.h"
#include "ota/diff_config.h"
#include "ota/ota_update.h"

namespace {

// The record of a new partition, its address and load address from the old package,
// with a copy of the new image; false after the reason when the image can't be read.
bool make_image(const PartitionInfo& old_part, const PartitionInfo& new_part, uint8_t kind, fota_image_t& out)
{
    const uint8_t* bytes = nullptr;
    // image() can fail to read the partition; ok_else_print prints the reason, and the caller only
    // sees false.
    if (!ok_else_print(new_part.image(&bytes))) return false;
    // Zeroing the whole record ensures the name is null-terminated and that every field not set
    // below, including the pointers, starts at zero.
    memset(&out.record, 0, sizeof(out.record));
    fota_img_t& r = out.record;
    r.address = old_part.Start;
    r.load_address = old_part.load_addr;
    // At most FOTA_NAME_SIZE - 1 bytes are copied, so the last byte keeps the zero from memset and
    // longer names are cut short.
    strncpy(r.name, new_part.name.c_str(), FOTA_NAME_SIZE - 1);
    r.kind = kind;
    r.storage_type = new_part.storage.type;
    r.storage_instance = new_part.storage.instance;
    // Only the low four bits of the storage area are stored.
    r.storage_area = new_part.storage.area & 0x0F;
    // The image is copied, so the record stays valid independently of the PartitionInfo.
    out.image.assign(bytes, bytes + new_part.bytes.size());
    r.image_size = static_cast<uint32_t>(new_part.bytes.size());
    return true;
}

// With -d the codec's input and output stay beside its working files for a look.
void keep_check_files(XzWorkDir& xz, const std::string& name, uint8_t preset, const Bytes& in, const Bytes& out)
{
    const std::string dir = xz.get();
    const std::string in_path = dir + "/" + name + "_in_cp.bin";
    const std::string out_path = dir + "/" + name + "_out_cp_" + std::to_string(preset) + ".xz";
    // A failure to keep these files only warns, because the compression itself has already
    // succeeded.
    if (!write_output_file(in_path, in.data(), in.size(), OutputLinks::replace) ||
        !write_output_file(out_path, out.data(), out.size(), OutputLinks::replace))
        MSG_WARN("Can't keep the compression check files of %s in %s.", name.c_str(), dir.c_str());
}

int compress_payload(const fota_build_t& build, XzWorkDir& xz, fota_image_t& image)
{
    // The name comes from the record, so it is the possibly truncated one, and the working files
    // match what the update names.
    const std::string name = image.record.name;
    // The name becomes the codec's working file names.
    if (!is_safe_file_name(name)) {
        MSG_ERROR("Partition name [%s] is not a plain file name, so it can't name the .xz working files.",
                  name.c_str());
        MSG_ERROR("Compression faild!");
        return kOtaCompressFailed;
    }
    // compress fills image.payload with the .xz output of the whole image.
    if (!xz.compress(build.preset, name, image.image.data(), image.image.size(), image.payload)) {
        MSG_ERROR("Compression faild!");
        return kOtaCompressFailed;
    }
    if (XzWorkDir::keep()) keep_check_files(xz, name, build.preset, image.image, image.payload);
    // The sizes are cast to int to match %d.
    MSG_OK("[%s]FULL==>:%s compress success,size %d==>%d", build.out_name.c_str(), name.c_str(),
           static_cast<int>(image.image.size()), static_cast<int>(image.payload.size()));
    return 0;
}

}  // namespace

int add_full_image(const fota_build_t& build, XzWorkDir& xz, const PartitionInfo& old_part,
                   const PartitionInfo& new_part, std::vector<fota_image_t>& images)
{
    const char* out_name = build.out_name.c_str();
    const char* name = new_part.name.c_str();
    // Only uncompressed images are logged here; xz images are logged by compress_payload once
    // compression is done.
    if (new_part.car == CAR_NONE) MSG_OK("[%s]FULL==>:%s,size:%d", out_name, name, static_cast<int>(new_part.bytes.size()));
    fota_image_t image;
    if (!make_image(old_part, new_part, FOTA_KIND_FULL, image)) return kOtaFailed;
    // car is set after make_image because that function's memset clears it.
    image.record.car = new_part.car;
    if (new_part.car == CAR_NONE) {
        // An uncompressed payload is a second copy of the image.
        image.payload = image.image;
    } else if (new_part.car == CAR_XZ) {
        int rc = compress_payload(build, xz, image);
        if (rc != 0) return rc;
    } else {
        MSG_ERROR("Not support Compression Alogrithm Routine %02x", new_part.car);
        return kOtaUnknownCompression;
    }
    images.push_back(std::move(image));
    return 0;
}

int add_diff_image(const fota_build_t& build, const PartitionInfo& old_part, const PartitionInfo& new_part,
                   std::vector<fota_image_t>& images)
{
    const char* out_name = build.out_name.c_str();
    const char* name = new_part.name.c_str();
    MSG_OK("[%s]DIFF==>:%s", out_name, name);
    // A DIFF partition whose image has a compression routine is refused, because the patch is
    // always made from raw bytes.
    if (new_part.car != CAR_NONE) {
        MSG_ERROR("Diff image not support compress");
        return kOtaFailed;
    }
    const uint64_t old_size = old_part.bytes.size();
    const uint64_t new_size = new_part.bytes.size();
    // The engine takes int lengths; it refuses far smaller images itself.
    if (old_size > INT_MAX || new_size > INT_MAX) {
        MSG_ERROR("[%s:%s]diff failed!!", out_name, name);
        printf("%s is too large to diff\n", name);
        return kOtaFailed;
    }
    fota_image_t image;
    const uint8_t* old_bytes = nullptr;
    // make_image reads the new image into image.image; the old image is read separately here for
    // the engine.
    if (!make_image(old_part, new_part, FOTA_KIND_DIFF, image) || !ok_else_print(old_part.image(&old_bytes)))
        return kOtaFailed;
    // The work buffer holds the larger image plus one byte, as diffBuffers requires: an old size
    // of 3000 and a new size of 5000 give 5001.
    Bytes work(static_cast<size_t>(std::max(old_size, new_size)) + 1);
    DiffConfig cfg;
    // The settings come straight from build.diff, so no configuration file is read; the DiffConfig
    // is cleared once the patch is made.
    cfg.initFromPackage(build.diff);
    int patch_len = 0;
    Status made = cfg.diffBuffers(reinterpret_cast<const char*>(old_bytes), static_cast<int>(old_size),
                                  reinterpret_cast<const char*>(image.image.data()), static_cast<int>(new_size),
                                  reinterpret_cast<char*>(work.data()), &patch_len);
    cfg.clear();
    if (!made) {
        MSG_ERROR("[%s:%s]diff failed!!", out_name, name);
        printf("%s\n", made.reason.c_str());
        // The status code of the diff is returned unchanged as this function's result.
        return made.code;
    }
    MSG_OK("[%s]DIFF==>:%s OK.", out_name, name);
    // Only the first patch_len bytes of the buffer are the patch.
    image.payload.assign(work.begin(), work.begin() + patch_len);
    images.push_back(std::move(image));
    return 0;
}

std::vector<fota_img_t> fota_records(std::vector<fota_image_t>& images)
{
    std::vector<fota_img_t> out;
    for (fota_image_t& image : images) {
        // The record's pointers refer to the vectors inside `images`, so anything that reallocates
        // or moves those vectors invalidates them.
        fota_img_t r = image.record;
        r.image = image.image.data();
        r.payload = image.payload.data();
        // payload_size is set here, while image_size was already set in make_image.
        r.payload_size = static_cast<uint32_t>(image.payload.size());
        out.push_back(r);
    }
    return out;
}
