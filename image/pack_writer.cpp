// The PACK writers. Each builds its whole output in memory, sized exactly from the
// images, the alignment and the header, writes it in one piece, and reads it back and
// compares it with its inputs before it takes the output's place; a run that fails
// leaves no output file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include "app/byte_cursor.h"
#include "app/bytes.h"
#include "app/console.h"
#include "app/file_output.h"
#include "app/host_files.h"
#include "app/le_bytes.h"
#include "image/compressed_image.h"
#include "image/image_package.h"
#include "image/pack_writer.h"
#include "image/pack_container.h"
#include "security/crypto_types.h"
#include "security/digest.h"
#include "security/mtb_sign.h"
#include "security/net_sign.h"
#include "security/security_state.h"
#include "security/sign.h"

namespace {

// Packing is PackBinaryFiles's work, whichever writer asks for it; its traces carry that name.
const char* const kPackBinaryFiles = "PackBinaryFiles";

// One image as it goes into the container: its own bytes or its IMCP image, and the
// place it gets.
struct packed_image_t {
    std::string name;
    // Points into the request's image map, so the map must stay alive and unchanged for as long as
    // this entry is used, which includes the read-back check.
    const Bytes* plain = nullptr;
    Bytes compressed;  // empty unless compressed
    uint32_t preload_size = 0;
    uint32_t offset = 0;
    uint32_t size = 0;  // fill included

    // The IMCP bytes are used whenever there are any; an image packed without compression keeps
    // `compressed` empty and falls back to its own bytes.
    const uint8_t* data() const { return compressed.empty() ? plain->data() : compressed.data(); }
    size_t length() const { return compressed.empty() ? plain->size() : compressed.size(); }
};

// How the 1024-byte header is signed.
struct pack_signer_t {
    // NONE is kept for head versions 0 and 1 and for a 1024-byte header that has neither a key nor
    // both a key serial and a service address; its digest and signature types then stay 0 in the
    // header.
    enum { NONE, LOCAL, NETWORK } mode = NONE;
    const sign_key_t* key = nullptr;
    std::string key_sn;
    int digest_type = 0;
    int signature_type = 0;
    uint32_t signature_size = 0;  // expected from the service
};

// The int is range-checked before the cast, so a negative align is refused rather than turned into
// a huge unsigned value; 0 is refused because pack_padded_size needs an align above 0.
Status check_output(const std::string& out_path, int align)
{
    if (out_path.empty()) return refusal(kResultFailed, "No output file is named.");
    if (align <= 0 || static_cast<uint32_t>(align) > PACK_MAX_ALIGN)
        return refusal(kResultFailed, "Align size %d is wrong, it must be from 1 to %u.", align,
                       static_cast<unsigned>(PACK_MAX_ALIGN));
    return Status::success();
}

Status check_request(size_t count, const std::string& out_path, int align, int head_version, bool signing)
{
    Status output = check_output(out_path, align);
    if (!output) return output;
    // The head version is stored as a u16 at offset 4, so anything outside 0 to 65535 could not be
    // written back as given.
    if (head_version < 0 || head_version > 0xFFFF)
        return refusal(kResultFailed, "Head version %d is wrong, it must be 0 to 65535.", head_version);
    // The small index needs at least two images and at most PACK_SMALL_MAX_IMAGES, which is (65535
    // − 12) / 8 = 8190, giving a head size of 12 + 8 × 8190 = 65532 that still fits its u16 field.
    // It has no signature area, so signing is refused here.
    if (head_version <= 1) {
        if (count < 2) return refusal(kResultFailed, "At least two files to pack.");
        if (count > PACK_SMALL_MAX_IMAGES)
            return refusal(kResultFailed, "Pack files must less than %d", static_cast<int>(PACK_SMALL_MAX_IMAGES) + 1);
        if (signing)
            return refusal(kResultFailed,
                           "A PACK header of version %d has no signature; sign with head version 2 or above.",
                           head_version);
        return Status::success();
    }
    // The 1024-byte header takes from 1 to 15 entries; 15 entries end at 664 + 24 × 15 = 1024.
    if (count == 0) return refusal(kResultFailed, "At least one files to pack.");
    if (count > PACK_MAX_IMAGES)
        return refusal(kResultFailed, "Pack files must less than %d", static_cast<int>(PACK_MAX_IMAGES));
    return Status::success();
}

// The device finds an image of the 1024-byte header by its entry name: each must keep
// a character and differ from the others once cut to the field.
Status check_entry_names(const PackImages& images)
{
    std::map<std::string, std::string> entries;  // entry name to the image it names
    for (const auto& image : images) {
        // Going through c_str() cuts the name at an embedded NUL as well as at 11 characters,
        // matching what the device reads back from the field. For example, "bootloader_a" and
        // "bootloader_b" both become "bootloader_" and are refused.
        const std::string entry = image.first.substr(0, PACK_NAME_SIZE - 1).c_str();
        if (entry.empty())
            return refusal(kResultFailed, "An image without a name can't be packed: the device finds images by name.");
        auto taken = entries.emplace(entry, image.first);
        if (!taken.second)
            return refusal(kResultFailed,
                           "Images %s and %s would both be named %s in the pack (a name keeps %d characters); "
                           "rename one of them.",
                           taken.first->second.c_str(), image.first.c_str(), entry.c_str(),
                           static_cast<int>(PACK_NAME_SIZE - 1));
    }
    return Status::success();
}

// Network signing wins whenever both a key serial and a service address are given, even if a local
// key is also passed. The digest and signature types then come from the service scheme instead of
// the key.
pack_signer_t choose_signer(const sign_key_t* key, const std::string& key_sn, const std::string& url)
{
    pack_signer_t signer;
    if (!key_sn.empty() && !url.empty()) {
        signer.mode = pack_signer_t::NETWORK;
        signer.key_sn = key_sn;
        get_net_sign_scheme(&signer.digest_type, &signer.signature_type);
        signer.signature_size = get_signature_size(signer.signature_type);
    } else if (key != nullptr) {
        signer.mode = pack_signer_t::LOCAL;
        signer.key = key;
        signer.digest_type = key->digest_type;
        signer.signature_type = key->signature_type;
    }
    return signer;
}

void dump_bytes(const uint8_t* data, size_t len, size_t per_line)
{
    for (size_t i = 0; i < len; ++i) {
        printf("%02x ", data[i]);
        // Ends a line after every `per_line` bytes and after the last byte, so a short final line
        // is still closed.
        if ((i + 1) % per_line == 0 || i + 1 == len) printf("\r\n");
    }
}

// Runs after seal_header, so what gets signed already holds the checksum and the MD5 with the
// signature area still 0. Because the checksum counts the signature area as 0, copying the
// signature in afterwards leaves the checksum valid.
Status sign_container(const pack_signer_t& signer, const std::string& out_path, Bytes& out)
{
    uint8_t sig[512];
    uint32_t sig_len = 0;
    const uint32_t len = static_cast<uint32_t>(out.size());
    if (signer.mode == pack_signer_t::NETWORK) {
        const uint8_t* sn = reinterpret_cast<const uint8_t*>(signer.key_sn.c_str());
        // The key serial is passed with its terminating NUL (size + 1). A signature whose length
        // differs from the size expected for the scheme is refused as a failure.
        if (mtb_sign(signer.digest_type, signer.signature_type, sn, static_cast<uint32_t>(signer.key_sn.size() + 1),
                     out.data(), len, sig, sizeof(sig), &sig_len, true) != 0 ||
            sig_len != signer.signature_size)
            return refusal(kResultFailed, "Sign <%s> failed with net.", out_path.c_str());
    } else {
        // A local signature must fit the 628-byte area; the bytes of the area past sig_len stay 0.
        if (sign_data(key_ref_of(*signer.key), out.data(), len, sig, &sig_len) != 0 ||
            sig_len > PACK_SIGNATURE_AREA)
            return refusal(kResultFailed, "Sign <%s> failed.", out_path.c_str());
        if (g_log_level > 2) dump_bytes(sig, sig_len, 16);
    }
    memcpy(out.data() + PACK_SIGNATURE_AT, sig, sig_len);
    return Status::success();
}

// Fills the header: the small index, or the 1024-byte header without checksum, MD5 and
// signature.
void write_header(Bytes& out, int head_version, uint32_t head_size, const pack_signer_t& signer,
                  const std::vector<packed_image_t>& images)
{
    // The header range is already zeroed by the caller, so every field not written here, including
    // the checksum, MD5 and signature area, stays 0.
    memcpy(out.data(), PACK_MAGIC, sizeof(PACK_MAGIC));
    put_le16(out.data() + 4, static_cast<uint32_t>(head_version));
    put_le16(out.data() + 6, head_size);
    const uint32_t count = static_cast<uint32_t>(images.size());
    // Small index: the count is at offset 8 and the offset and size pairs follow from 12. The
    // 1024-byte form instead puts the count at 12, because offset 8 holds the checksum.
    if (head_version <= 1) {
        put_le32(out.data() + 8, count);
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* entry = out.data() + PACK_SMALL_HEAD_BASE + PACK_SMALL_ENTRY_SIZE * i;
            put_le32(entry, images[i].offset);
            put_le32(entry + 4, images[i].size);
        }
        return;
    }
    put_le32(out.data() + 12, count);
    put_le16(out.data() + PACK_DIGEST_TYPE_AT, static_cast<uint32_t>(signer.digest_type));
    put_le16(out.data() + PACK_SIGNATURE_TYPE_AT, static_cast<uint32_t>(signer.signature_type));
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* entry = out.data() + PACK_ENTRIES_AT + PACK_ENTRY_SIZE * i;
        // At most 11 name bytes are copied, so the 12th byte of the field stays 0 and acts as the
        // NUL.
        memcpy(entry, images[i].name.data(), std::min(images[i].name.size(), PACK_NAME_SIZE - 1));
        put_le32(entry + 12, images[i].preload_size);
        put_le32(entry + 16, images[i].offset);
        put_le32(entry + 20, images[i].size);
    }
}

// The MD5 of the images and the header checksum of the 1024-byte form.
void seal_header(Bytes& out)
{
    uint8_t md5[MAX_DIGEST_SIZE];
    // The MD5 covers every byte from 1024 to the end, images and fill alike, so it must run after
    // all images are copied in.
    calc_digest(DIGEST_MD5, out.data() + PACK_HEAD_SIZE, static_cast<uint32_t>(out.size() - PACK_HEAD_SIZE), md5,
                nullptr);
    memcpy(out.data() + PACK_MD5_AT, md5, PACK_MD5_SIZE);
    if (g_log_level > 2) dump_bytes(md5, PACK_MD5_SIZE, PACK_MD5_SIZE);
    // The checksum is taken after the MD5 is stored, because the MD5 lies inside the header bytes
    // being summed.
    uint32_t checksum = pack_header_checksum(out.data());
    put_le32(out.data() + PACK_CHECKSUM_AT, checksum);
    TRACE_D_IN(kPackBinaryFiles, "head checksum:0x%08x", checksum);
}

// A whole input.
Status read_whole(const std::string& path, Bytes& out)
{
    if (!file_exists(path)) return refusal(kResultFailed, "%s is not existed.", path.c_str());
    if (!ReadFileToVector(path, out)) return refusal(kResultFailed, "%s open failed.", path.c_str());
    return Status::success();
}

// Writes `out`, which takes its place once `check` accepts it as read back; a refusal
// of `check` is the result.
Status write_output(const std::string& path, const Bytes& out, const std::function<Status(const Bytes&)>& check)
{
    Status checked;
    // The check's own Status is captured from inside the callback, so a mismatch is reported with
    // its specific reason rather than the writer's generic one.
    Status written = write_checked_output_file(path, out.data(), out.size(), [&](const Bytes& file) {
        MSG_OK("start to check...");
        checked = check(file);
        return checked.ok();
    });
    if (written.code == kWriteCheckFailed) return checked;
    if (!written) return refusal(kResultFailed, "Can't write %s: %s", path.c_str(), written.reason.c_str());
    return Status::success();
}

bool all_fill(const uint8_t* p, size_t len)
{
    // True for a length of 0, which happens when an image exactly fills its aligned size.
    for (size_t i = 0; i < len; ++i) {
        if (p[i] != 0xFF) return false;
    }
    return true;
}

// The image's place in the file holds `plain`, or its IMCP image, and then fill.
bool image_matches(const Bytes& file, const pack_img_info_t& entry, const Bytes& plain, bool compressed)
{
    ByteCursor place(file.data() + entry.offset, entry.size);
    if (!compressed) {
        // A null from take, meaning the place is too short, counts as a mismatch; every byte after
        // the plain bytes up to the entry's size must be 0xFF.
        const uint8_t* bytes = place.take(plain.size());
        return bytes != nullptr && memcmp(bytes, plain.data(), plain.size()) == 0 &&
               all_fill(bytes + plain.size(), place.remaining());
    }
    imcp_header_t head;
    // A compressed place must open with an IMCP header whose uncompressed size equals the plain
    // image's size. The stream of compressed_size bytes follows that header, and only fill may
    // come after it.
    if (!imcp_read_header(file.data() + entry.offset, entry.size, &head) || head.uncompressed_size != plain.size())
        return false;
    place.skip(IMCP_HEADER_SIZE);
    const uint8_t* stream = place.take(head.compressed_size);
    return stream != nullptr &&
           decompress(plain.data(), static_cast<uint32_t>(plain.size()), stream, head.compressed_size) &&
           all_fill(stream + head.compressed_size, place.remaining());
}

Status verify_container(const Bytes& file, const std::string& out_path, const std::vector<packed_image_t>& images,
                        int head_version, bool compress)
{
    pack_container_t pack;
    // Reparsing goes through read_pack_container, so the checksum and MD5 of a 1024-byte header
    // are checked again on the bytes actually read back; the signature is not checked here.
    Status read = read_pack_container(file.data(), file.size(), &pack);
    if (!read || pack.images.size() != images.size())
        return refusal(kResultFailed, "Check %s error: %s.", out_path.c_str(),
                       read ? "the image count differs" : read.reason.c_str());
    for (size_t i = 0; i < images.size(); ++i) {
        const packed_image_t& image = images[i];
        const pack_img_info_t& entry = pack.images[i];
        MSG_OK("[%s]osize:%ld, nsize:%d", image.name.c_str(), static_cast<long>(image.plain->size()),
               static_cast<int>(entry.size));
        // Offset and size are compared in every form. Name and preload size are compared only in
        // the 1024-byte form, against the name cut to 11 characters as write_header stored it.
        bool placed = entry.offset == image.offset && entry.size == image.size &&
                      (head_version <= 1 || (entry.name == image.name.substr(0, PACK_NAME_SIZE - 1) &&
                                             entry.preload_size == image.preload_size));
        if (!placed || !image_matches(file, entry, *image.plain, compress))
            return refusal(kResultFailed, "Check %s error.", image.name.c_str());
    }
    return Status::success();
}

// Each input at its place: unchanged but for its size word, then fill.
Status verify_plain_pack(const Bytes& file, const std::string& out_path, const std::vector<std::string>& paths,
                         const std::vector<Bytes>& inputs, int align)
{
    std::vector<plain_pack_item_t> items;
    // read_plain_pack walks the images by their size words and requires the last one to end the
    // file, which already ties every item to its input's place.
    Status read = read_plain_pack(file.data(), file.size(), inputs.size(), &items);
    if (!read) return refusal(kResultFailed, "Check %s error: %s.", out_path.c_str(), read.reason.c_str());
    const size_t size_end = PLAIN_PACK_SIZE_AT + 4;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Bytes& image = inputs[i];
        MSG_OK("[%s]osize:%ld, nsize:%d", paths[i].c_str(), static_cast<long>(image.size()),
               static_cast<int>(items[i].size));
        const uint8_t* placed = file.data() + items[i].offset;
        // Bytes 16 to 19 are skipped, since they were overwritten with the size word. Example: a
        // 100-byte input with align 64 must have the word 128, its other 96 bytes unchanged, and
        // bytes 100 to 127 all 0xFF.
        bool same = items[i].size == pack_padded_size(image.size(), static_cast<uint32_t>(align)) &&
                    memcmp(placed, image.data(), PLAIN_PACK_SIZE_AT) == 0 &&
                    memcmp(placed + size_end, image.data() + size_end, image.size() - size_end) == 0 &&
                    all_fill(placed + image.size(), items[i].size - image.size());
        if (!same) return refusal(kResultFailed, "Check %s error.", paths[i].c_str());
    }
    return Status::success();
}

std::string image_name_of(const std::string& path)
{
    // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole path is kept.
    // Only the last extension is dropped: "out/boot.img.bin" gives "boot.img", and "out/.cfg"
    // gives an empty name.
    std::string name = path.substr(path.find_last_of('/') + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The preload size of the partition named `name`; 0 when there is none.
uint32_t preload_size_of(const std::vector<PartitionInfo>& parts, const std::string& name)
{
    for (const PartitionInfo& part : parts) {
        // The first partition with a matching name wins.
        if (part.name == name) return part.preload_size;
    }
    return 0;
}

// The container of PackBinaryFiles, for the partitions `parts` (none for host files).
bool pack_images(const pack_request_t& request, const std::vector<PartitionInfo>& parts)
{
    set_net_sign_url(request.url);
    // Computed the same way as in choose_signer, so check_request refuses a signing request with
    // head version 0 or 1 even though no signer is chosen for those versions.
    const bool network = !request.key_sn.empty() && !request.url.empty();
    if (!ok_else_print(check_request(request.images.size(), request.out_path, request.align, request.head_version,
                                     request.key != nullptr || network)))
        return false;
    if (request.head_version >= 2 && !ok_else_print(check_entry_names(request.images))) return false;
    if (request.compress)
        MSG_OK("start to pack and compress...");
    else
        MSG_OK("start to pack...");
    TRACE_D_IN(kPackBinaryFiles, "alignSize:%d, head_version:%d", request.align, request.head_version);
    const uint32_t head_size = pack_head_size(request.head_version, request.images.size());
    TRACE_D_IN(kPackBinaryFiles, "pack_header.head_size:%d", static_cast<int>(head_size));
    pack_signer_t signer;
    if (request.head_version >= 2) signer = choose_signer(request.key, request.key_sn, request.url);
    if (signer.mode == pack_signer_t::NETWORK) {
        MSG_OK("need sign with net, digest:%d, sigtype:%d, signature size: %d", signer.digest_type,
               signer.signature_type, static_cast<int>(signer.signature_size));
        // Without the service's key a wrong signature would be stored unnoticed.
        if (signer.signature_size == 0 || !net_sign_pubkey_held()) {
            // A signature size of 0 means the scheme's size is unknown, so the run fails without
            // the public-key message.
            if (signer.signature_size != 0)
                MSG_ERROR("The signing service's public key is not known, so its signature can't be checked.");
            MSG_ERROR("Sign <%s> failed with net.", request.out_path.c_str());
            return false;
        }
    } else if (signer.mode == pack_signer_t::LOCAL) {
        MSG_OK("need sign, the signature size is: %d", static_cast<int>(get_signature_size(signer.signature_type)));
    }

    std::vector<packed_image_t> packed;
    // Images are laid out in map order, that is by name, starting right behind the header. Only
    // their sizes are padded, so an offset is a multiple of the align only when the head size is.
    uint64_t end = head_size;
    for (const auto& image : request.images) {
        packed_image_t p;
        p.name = image.first;
        p.plain = &image.second;
        if (request.head_version >= 2) MSG_OK("pack,%s ", p.name.c_str());
        if (request.compress) {
            // Compression works in place on a copy with an output limit equal to the input length,
            // so an IMCP image that would not be smaller fails the run.
            p.compressed = image.second;
            uint32_t out_len = 0;
            const uint32_t len = static_cast<uint32_t>(p.compressed.size());
            if (static_cast<uint64_t>(image.second.size()) > UINT32_MAX || !::compress(p.compressed.data(), len, len, &out_len)) {
                MSG_ERROR("Compress %s failed: its IMCP image is not smaller than the image.", p.name.c_str());
                return false;
            }
            p.compressed.resize(out_len);
        }
        // An image's preload size comes from the partition named after it plus "a": image "boot"
        // takes it from partition "boota". With no partitions, as for host files, it is 0.
        if (request.head_version >= 2) p.preload_size = preload_size_of(parts, p.name + "a");
        const uint64_t padded = pack_padded_size(p.length(), static_cast<uint32_t>(request.align));
        // Example: head size 1024, a 3000-byte image and align 4096 give padded 4096, offset 1024
        // and a new end of 5120. The sum is checked before the casts because offsets and sizes are
        // u32.
        if (end + padded > UINT32_MAX) {
            MSG_ERROR("The pack would be larger than 4 GiB, which its 32-bit offsets can't address.");
            return false;
        }
        p.offset = static_cast<uint32_t>(end);
        p.size = static_cast<uint32_t>(padded);
        end += padded;
        TRACE_D_IN(kPackBinaryFiles, "%s, pImgInfo->offset: 0x%x, pImgInfo->size:%d, pImgInfo->preload_size:%d",
                   p.name.c_str(), p.offset, static_cast<int>(p.size), static_cast<int>(p.preload_size));
        packed.push_back(std::move(p));
    }

    // Starting the whole buffer as 0xFF puts every image's fill in place in advance; only the
    // header range is then zeroed.
    Bytes out(static_cast<size_t>(end), 0xFF);
    std::fill(out.begin(), out.begin() + head_size, 0);
    // The order matters. Header fields come first, then the images, then seal_header, which needs
    // the images for the MD5, and finally the signature, which must cover the stored checksum.
    write_header(out, request.head_version, head_size, signer, packed);
    for (const packed_image_t& p : packed) memcpy(out.data() + p.offset, p.data(), p.length());
    if (request.head_version >= 2) {
        seal_header(out);
        if (signer.mode != pack_signer_t::NONE && !ok_else_print(sign_container(signer, request.out_path, out)))
            return false;
    }
    // The check captures `packed`, whose plain pointers still point into request.images.
    auto check = [&](const Bytes& file) {
        return verify_container(file, request.out_path, packed, request.head_version, request.compress);
    };
    if (!ok_else_print(write_output(request.out_path, out, check))) return false;
    MSG_OK("pack success.");
    return true;
}

}  // namespace

bool PackBinaryFiles(const ImagePackage& package, const pack_request_t& request)
{
    // Only this writer passes a package's partitions, so only its entries can get a nonzero
    // preload size.
    return pack_images(request, package.getPartitions());
}

bool PackFileList(const std::vector<std::string>& paths, const std::string& out_path, int align, int head_version,
                  bool compress, const sign_key_t* key)
{
    pack_request_t request;
    PackImages& images = request.images;
    std::map<std::string, std::string> source;  // image name to the path it came from
    // Duplicate names are caught through `source` before images[name] is touched, so a second file
    // of the same base name never overwrites the first.
    for (const std::string& path : paths) {
        if (!file_exists(path)) {
            MSG_ERROR("%s is not existed.", path.c_str());
            return false;
        }
        const std::string name = image_name_of(path);
        MSG_OK("pack,%s, [%s]", path.c_str(), name.c_str());
        auto taken = source.find(name);
        if (taken != source.end()) {
            MSG_ERROR("%s and %s are both named %s in the pack; rename one of them.", taken->second.c_str(),
                      path.c_str(), name.c_str());
            return false;
        }
        source[name] = path;
        // images[name] creates an empty entry that read_whole then fills. No key serial or service
        // address is set, so pack_images can only sign locally.
        if (!ok_else_print(read_whole(path, images[name]))) return false;
    }
    request.out_path = out_path;
    request.align = align;
    request.head_version = head_version;
    request.compress = compress;
    request.key = key;
    return pack_images(request, {});
}

bool PackPlainFiles(const std::vector<std::string>& paths, const std::string& out_path, int align)
{
    // The headerless pack has no head version or entry limit, but it still needs at least two
    // inputs.
    if (!ok_else_print(check_output(out_path, align))) return false;
    if (paths.size() < 2) {
        MSG_ERROR("At least two files to pack.");
        return false;
    }
    MSG_OK("start to pack...");
    // The inputs stay in memory for the check.
    std::vector<Bytes> inputs(paths.size());
    Bytes out;
    for (size_t i = 0; i < paths.size(); ++i) {
        // A reference into `inputs` taken before the read; it stays valid because the vector was
        // sized up front and never grows.
        const Bytes& image = inputs[i];
        const char* path = paths[i].c_str();
        if (!ok_else_print(read_whole(paths[i], inputs[i]))) return false;
        // The size word needs bytes 16 to 19 of the input, so any shorter input is refused.
        if (image.size() < PLAIN_PACK_SIZE_AT + 4) {
            MSG_ERROR("%s is shorter than 20 bytes: it has no room for its size word at offset 16.", path);
            return false;
        }
        const uint64_t padded = pack_padded_size(image.size(), static_cast<uint32_t>(align));
        if (padded > UINT32_MAX) {
            MSG_ERROR("%s is larger than 4 GiB once aligned, which its size word can't hold.", path);
            return false;
        }
        // Example: a 100-byte input at offset 0 with align 64 is appended, padded to 128 with
        // 0xFF, and its bytes 16 to 19 are set to 128; the next input starts at 128.
        const size_t at = out.size();
        out.insert(out.end(), image.begin(), image.end());
        out.resize(at + static_cast<size_t>(padded), 0xFF);
        put_le32(out.data() + at + PLAIN_PACK_SIZE_AT, static_cast<uint32_t>(padded));
    }
    // The check compares against the unmodified inputs, not against `out`, so a wrongly patched
    // word or fill is caught when the file is read back.
    auto check = [&](const Bytes& file) { return verify_plain_pack(file, out_path, paths, inputs, align); };
    if (!ok_else_print(write_output(out_path, out, check))) return false;
    MSG_OK("pack success.");
    return true;
}
