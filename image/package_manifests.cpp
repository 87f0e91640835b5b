/*
 * Builds the partitions a package derives from its own contents: the image and boot manifests, the
 * OTP image and the public-key list. Each builder stores its result as a package member and then
 * calls parseConfig(true), so the partition view carries the new bytes. GeneratedMTB first sets
 * the network-signing state. For versions above 3 it signs all images and hands over to
 * GeneratedMTBCommon and generatedMTB. For versions 1 and 2 it rebuilds the partition images and
 * lets generated() split one packet into the boot and image manifests. imtb_to_vector lays every
 * image manifest out as two copies, each padded to half its partition.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/console.h"
#include "image/manifest_tables.h"
#include "image/package_manifests.h"
#include "image/partition_signing.h"
#include "security/crypto_types.h"
#include "security/default_key_name.h"
#include "security/mtb_packet.h"
#include "security/mtb_v1v2.h"
#include "security/mtb_v4.h"
#include "security/net_sign.h"
#include "security/security_state.h"
#include "security/otp_image.h"
#include "security/pkey_list.h"

namespace {

// Capacity of the packet buffer for versions 1 and 2; packet_mtb writes into it and leaves the
// written length in the buffer info's third field, which starts at 0.
const uint32_t kPacketSize = 5000;
// One buffer serves the version-4 boot manifest and then the image manifest; it is zeroed between
// the two.
const uint32_t kTableRoom = 102400;
// Version 2 keeps the boot manifest in the packet's first bytes.
const uint32_t kBootMtbV2Size = 304;
// A version-4 image manifest leaves this much of its partition spare.
const uint64_t kImtbV4Spare = 8;
// Room that generate_pkey_list may fill; the list is cut down to the reported length before it is
// stored.
const uint32_t kPkeyRoom = 102400;

// An empty version or URL reaches the C generators as a null pointer; the returned pointer lives
// only as long as the string passed in.
const char* text_or_null(const std::string& url)
{
    return url.empty() ? nullptr : url.c_str();
}

// The member that holds a partition's bytes: its file, else one named after it.
std::string partition_member(const PartitionInfo& part)
{
    // For example, a partition "imtb" with no FileName is stored in the member "imtb".
    return part.FileName.empty() ? part.name : part.FileName;
}

// What the OTP image would not keep apart: entries whose names agree in the
// characters it keeps (the later one replaces the earlier), and an entry named
// def_otp, which the image fills itself with the offset of its RSA key.
bool check_otp_items(const std::vector<OtpEntry>& items)
{
    // Every entry is compared with all earlier ones on the first OTP_NAME_LEN characters, so names
    // that differ only after that length collide; the first problem found ends the check.
    for (size_t i = 0; i < items.size(); i++) {
        const std::string cut = items[i].name.substr(0, OTP_NAME_LEN);
        // An entry of type OTP_POINT may carry the default key name; only other types are refused.
        if (cut == DEF_KEY_NAME && items[i].type != OTP_POINT) {
            MSG_ERROR("`otp` entry [%s] can't be written: the otp image fills %s with the offset of its RSA key. "
                      "Name a hash entry after the key it hashes.",
                      items[i].name.c_str(), DEF_KEY_NAME);
            return false;
        }
        for (size_t j = 0; j < i; j++) {
            if (items[j].name.substr(0, OTP_NAME_LEN) != cut) continue;
            MSG_ERROR("`otp` entries [%s] and [%s] have the same name in the otp image, which keeps %u characters.",
                      items[j].name.c_str(), items[i].name.c_str(), static_cast<unsigned>(OTP_NAME_LEN));
            return false;
        }
    }
    return true;
}

// The image manifest's partition image: the table twice, each copy filled up to half
// the partition (0x00 on eMMC, else 0xFF); nothing when two copies do not fit.
void imtb_to_vector(std::vector<uint8_t>& out, const uint8_t* table, int len, int part_size, const PartitionInfo& part)
{
    // The product is taken in 64 bits so that 2*len cannot overflow int; two copies must fit in
    // the partition.
    if (table == nullptr || len < 0 || part_size < 0 || 2 * static_cast<int64_t>(len) > part_size) {
        MSG_ERROR("imtb_to_vector partition_size=%d, buf_size=%d", part_size, len);
        return;
    }
    const uint8_t fill = part.storage.type == STORAGE_EMMC ? 0x00 : 0xFF;
    // Integer halving: a 2048-byte partition with a 300-byte table gives 2 × (300 + 724) = 2048
    // bytes, while an odd size such as 2049 yields 2048 bytes.
    const size_t half = static_cast<size_t>(part_size / 2);
    for (int copy = 0; copy < 2; copy++) {
        out.insert(out.end(), table, table + len);
        // Cannot go negative, because 2*len <= part_size means len <= part_size/2 after flooring.
        out.insert(out.end(), half - static_cast<size_t>(len), fill);
    }
}

// The manifests of versions 1 and 2 into `imtb` and `bmtb`, laid out for their partitions.
bool generated(const ImagePackage& package, int version, const std::string& image_version, std::vector<uint8_t>& imtb,
               std::vector<uint8_t>& bmtb)
{
    PartitionInfo imtb_part;
    // Without an imtb partition, version 1 and 2 layouts assume a 2048-byte partition.
    if (!package.getPartition("imtb", imtb_part)) imtb_part.Size = 2048;
    manifest_tables_t tables(package.getPartitions());
    TRACE_D("img_info.img_num=%d\n", static_cast<int>(tables.images.img_num));
    // Every image is signed into the manifests.
    if (!ok_else_print(tables.viewImages(package.getPartitions()))) return false;
    process_form_t form;
    // The form is sized by the image count and the partition count, and it must be released by
    // free_process_form, which runs on both outcomes below.
    if (init_process_form(&form, static_cast<int>(tables.images.img_num), static_cast<int>(tables.table.count)) != 0) {
        printf("mem out init_process_form\n");
        return false;
    }
    std::vector<uint8_t> buf(kPacketSize, 0);
    buf_info_t packet = {buf.data(), kPacketSize, 0};
    // rc carries the first failure, so packet_mtb runs only after a good generate_mtb and the form
    // is freed exactly once.
    int rc = generate_mtb(version, &form, &tables.images, &package.getKeyBlock(), &tables.table,
                          text_or_null(image_version), text_or_null(package.getSignUrl()));
    if (rc != 0) printf("e packet process\n");
    if (rc == 0) rc = packet_mtb(&form, &packet);
    free_process_form(&form);
    if (rc != 0) return false;

    const uint64_t len = packet.len;
    // Version 1 stores the whole packet as the image manifest; any version other than 1 or 2
    // returns true with both outputs empty.
    if (version == 1) {
        TRACE_D("%d, %d", static_cast<int>(imtb_part.Size), static_cast<int>(len));
        // With a 700-byte packet, 1400 <= 2048 fits, giving two copies of 700 bytes plus 324 fill
        // bytes.
        if (2 * len > imtb_part.Size) {
            MSG_ERROR("mtb size is larger than imtb partition size!!!");
            return false;
        }
        imtb_to_vector(imtb, buf.data(), static_cast<int>(len), static_cast<int>(imtb_part.Size), imtb_part);
    } else if (version == 2) {
        // A packet shorter than the boot manifest fails without a message.
        if (len < kBootMtbV2Size) return false;
        // Starting from the imtb record means that, without a bmtb partition, the boot manifest is
        // sized by imtb's partition.
        PartitionInfo bmtb_part = imtb_part;
        package.getPartition("bmtb", bmtb_part);
        // Each copy is the 304 boot bytes padded with zeros to half the partition; when two copies
        // don't fit, bmtb stays empty and the image manifest is still built.
        if (bmtb_part.Size >= 2 * kBootMtbV2Size) {
            for (int copy = 0; copy < 2; copy++) {
                bmtb.insert(bmtb.end(), buf.begin(), buf.begin() + kBootMtbV2Size);
                bmtb.insert(bmtb.end(), bmtb_part.Size / 2 - kBootMtbV2Size, 0x00);
            }
        }
        // The image manifest is the rest of the packet: a 1000-byte packet leaves 696 bytes, which
        // need 1392 bytes of imtb partition.
        if (2 * (len - kBootMtbV2Size) > imtb_part.Size) {
            MSG_ERROR("imtb size is larger than imtb partition size!!!");
            return false;
        }
        imtb_to_vector(imtb, buf.data() + kBootMtbV2Size, static_cast<int>(len - kBootMtbV2Size),
                       static_cast<int>(imtb_part.Size), imtb_part);
    }
    return true;
}

// The version-4 manifests, signed with the key the request names.
bool generatedMTB(ImagePackage& package, const mtb_common_request_t& request)
{
    const int mtb_version = package.getMtbVersion();
    const std::string& image_version = request.image_version;
    const img_item_t& key_sn = package.getKeyBlock().key_sn;
    TRACE_D("mtb_version=%d", mtb_version);
    TRACE_D("mtb,pubkeyName:%s", request.key_name.c_str());
    // Any version but 4 reparses and returns that result, so it can succeed with nothing built.
    if (mtb_version != 4) {
        MSG_ERROR("Not support yet.");
        return package.parseConfig(true);
    }
    sign_key_t* named = nullptr;
    if (!package.findKey(request.key_name, &named)) return false;  // findKey names the missing key
    // Signed through the network, the manifests carry the scheme of the service's key.
    sign_key_t service_key;
    const sign_key_t* key = named;
    // A nonempty key serial means network signing: a copy of the named key takes the service's
    // digest and signature types, and the package's own key stays unchanged.
    if (key_sn.size != 0) {
        service_key = *named;
        get_net_sign_scheme(&service_key.digest_type, &service_key.signature_type);
        key = &service_key;
    }
    std::vector<uint8_t> buf(kTableRoom, 0);
    uint32_t len = 0;

    const std::vector<PartitionInfo>& parts = package.getPartitions();
    auto bmtb_part =
        std::find_if(parts.begin(), parts.end(), [](const PartitionInfo& p) { return p.name == "bmtb"; });
    bool bmtb_made = false;
    if (bmtb_part != parts.end()) {
        // The boot manifest holds the digest of boot's image.
        manifest_tables_t tables(parts);
        // Only boot's image is viewed for the boot manifest.
        if (!ok_else_print(tables.viewImages(parts, "boot"))) return false;
        // A failed generator leaves bmtb_made false without a message, and the image manifest is
        // still attempted.
        bmtb_made = generate_bmtb_v4(mtb_version, &tables.table, buf.data(), kTableRoom, &len,
                                     text_or_null(package.getSignUrl()), &package.getKeyBlock(), key) == 0;
    }
    if (bmtb_made) {
        // An oversized boot manifest is reported but not stored, and control still goes on to the
        // image manifest.
        if (len > bmtb_part->Size) {
            MSG_ERROR("btb partition overflow");
        } else {
            // The same MemberBytes goes into both the member and the partition image.
            MemberBytes table(std::vector<uint8_t>(buf.begin(), buf.begin() + len));
            package.setFile(partition_member(*bmtb_part), table);
            TRACE_D("build bmtb ok");
            // A boot manifest made for the first time becomes the partition's image now,
            // so that the image manifest lists its length.
            package.setImageIfNone("bmtb", table);
        }
    }

    PartitionInfo imtb_part;
    // Without an imtb partition, any boot manifest stored above is kept and the package is
    // reparsed.
    if (!package.getPartition("imtb", imtb_part)) return package.parseConfig(true);
    // Clears the boot manifest's bytes from the shared buffer before the image manifest is written
    // into it.
    std::fill(buf.begin(), buf.end(), 0);
    const manifest_tables_t tables(parts);
    if (generate_imtb_v4(mtb_version, image_version.c_str(), &tables.table, buf.data(), kTableRoom, &len,
                         text_or_null(package.getSignUrl()), &package.getKeyBlock(), key) != 0) {
        MSG_ERROR("imtb generate failed.");
        return false;
    }
    // A 1000-byte table needs at least 2008 bytes; at exactly 2008, each half holds the table plus
    // 4 fill bytes.
    if (2 * static_cast<uint64_t>(len) + kImtbV4Spare > imtb_part.Size) {
        MSG_ERROR("imtb partition overflow");
        return false;
    }
    std::vector<uint8_t> image;
    imtb_to_vector(image, buf.data(), static_cast<int>(len), static_cast<int>(imtb_part.Size), imtb_part);
    package.setFile(partition_member(imtb_part), image);
    TRACE_D("build imtb ok");
    return package.parseConfig(true);
}

}  // namespace

bool checkManifestKey(ImagePackage& package, const mtb_common_request_t& request)
{
    PartitionInfo part;
    // There is nothing to check, so true, unless the version is 4 and a bmtb or imtb partition
    // exists.
    if (package.getMtbVersion() != 4 || (!package.getPartition("bmtb", part) && !package.getPartition("imtb", part)))
        return true;
    if (package.getKeyBlock().key_sn.size != 0) return true;  // the service's key is an RSA key
    // Same default as GeneratedMTBCommon, so the check looks at the key that will sign.
    const std::string name = request.key_name.empty() ? DEF_KEY_NAME : request.key_name;
    sign_key_t* key = nullptr;
    if (!package.findKey(name, &key)) return false;  // findKey names the missing key
    if (key->signature_type == SIGNATURE_RSA1024 || key->signature_type == SIGNATURE_RSA2048) return true;
    MSG_ERROR("The manifests of mtb_version 4 are signed with RSA1024 or RSA2048 keys only; key [%s] is %s.",
              key->name, get_signature_name(key->signature_type));
    return false;
}

bool GeneratedMTBCommon(ImagePackage& package, const mtb_common_request_t& request)
{
    mtb_common_request_t named = request;
    // The request is copied so the caller's empty key name stays as given.
    if (named.key_name.empty()) named.key_name = DEF_KEY_NAME;
    return generatedMTB(package, named);
}

bool GeneratedMTB(ImagePackage& package, const mtb_request_t& request)
{
    const std::string& key_sn = request.key_sn;
    const std::string& url = request.url;
    const std::string& pubkey_hex = request.pubkey_hex;
    // The service's URL outlives this package: the signing state keeps a copy.
    package.setSignUrl(url);
    // The URL and key length go into global signing state before any signing below reads them; the
    // length is set even when the key text is empty.
    set_net_sign_url(url);
    g_net_pubkey_hex_str_len = static_cast<int>(pubkey_hex.size());

    if (!key_sn.empty()) {
        package.setKeySn(key_sn);
        printf("keySn:%s  size:%d\n", key_sn.c_str(), static_cast<int>(package.getKeyBlock().key_sn.size));
    }
    // The service key is held only when the serial, URL and key text are all present.
    if (!key_sn.empty() && !url.empty() && !pubkey_hex.empty()) {
        TRACE_D("\nsize=%d,pubkey:%s\n", static_cast<int>(pubkey_hex.size()), pubkey_hex.c_str());
        // Every signature the service returns is checked with its key before use.
        if (!ok_else_print(hold_net_sign_key(pubkey_hex)) || !package.setServicePublicKey(pubkey_hex)) return false;
    }

    const int mtb_version = package.getMtbVersion();
    // An empty key name selects the default key; versions above 4 end in generatedMTB's
    // unsupported-version path.
    if (mtb_version > 3) return signAllImages(package) && GeneratedMTBCommon(package, {request.image_version, ""});

    // Images are rebuilt and reparsed first, so the manifests describe the current bytes.
    if (!rebuildPartitionImgs(package, {package.getPartitions(), "", ""}) || !package.parseConfig(true)) return false;
    std::vector<uint8_t> imtb, bmtb;
    if (!generated(package, mtb_version, request.image_version, imtb, bmtb)) return false;
    PartitionInfo imtb_part, bmtb_part;
    // The names make partition_member fall back to "imtb" and "bmtb" when the package has no such
    // partitions.
    imtb_part.name = "imtb";
    bmtb_part.name = "bmtb";
    package.getPartition("imtb", imtb_part);
    package.getPartition("bmtb", bmtb_part);
    if (mtb_version == 1 || mtb_version == 2) package.setFile(partition_member(imtb_part), imtb);
    // For version 2 this may store an empty bmtb when its partition cannot hold two copies.
    if (mtb_version == 2) package.setFile(partition_member(bmtb_part), bmtb);
    return package.parseConfig(true);
}

bool RebuildOTPFile(ImagePackage& package)
{
    TRACE_D("GenerateOTPFile");
    PartitionInfo part;
    // The existing otp image is the base that the entries are added to.
    if (!package.getPartition("otp", part) || !part.has_image()) {
        MSG_ERROR("There is no otp image in the package to rebuild.");
        return false;
    }
    const std::vector<OtpEntry>& items = package.getOtpItems();
    if (!check_otp_items(items)) return false;
    const uint8_t* image = nullptr;
    if (!ok_else_print(part.image(&image))) return false;
    otp_t otp;
    // A failed init_otp returns before anything needs freeing; from here on, every exit calls
    // free_otp.
    if (init_otp(&otp, image, static_cast<int>(part.bytes.size())) != 0) return false;
    for (const OtpEntry& entry : items) {
        TRACE_D("--->%s, %d, %ld", entry.name.c_str(), entry.type, static_cast<long>(entry.data.size()));
        otp_item_t item = {};
        // Names are cut to OTP_NAME_LEN characters, the same prefix check_otp_items compared.
        strncpy(item.name, entry.name.c_str(), OTP_NAME_LEN);
        item.type = entry.type;
        // Points into the package's entry, not into a copy.
        item.data = entry.data.data();
        item.len = static_cast<uint32_t>(entry.data.size());
        if (add_public_key(&otp, &item) != 0) {
            MSG_ERROR("Can't add [%s] to the otp image.", item.name);
            free_otp(&otp);
            return false;
        }
    }
    TRACE_D("save_otp...");
    bool ok = save_otp(&otp) == 0;
    // save_otp leaves the encoded image in otp.enc, of which en_size bytes are used and checked
    // against the partition.
    if (ok && static_cast<uint64_t>(otp.en_size) > part.Size) {
        MSG_ERROR("otp partition size overflow");
        ok = false;
    }
    if (ok)
        package.setFile(partition_member(part), std::vector<uint8_t>(otp.enc.begin(), otp.enc.begin() + otp.en_size));
    free_otp(&otp);
    if (!ok) return false;
    TRACE_D("verify image...");
    return package.parseConfig(true);
}

bool GeneratePKeyFile(ImagePackage& package)
{
    pkey_items_t items = {};
    for (const sign_key_t& key : package.getKeys()) {
        // The default key is skipped by comparing the first KEY_NAME_LEN characters.
        if (strncmp(key.name, DEF_KEY_NAME, KEY_NAME_LEN) == 0) continue;
        // The capacity check runs before a slot is taken, so at most PKEY_MAX_ITEMS keys go in.
        if (items.count == PKEY_MAX_ITEMS) {
            MSG_ERROR("The pkey list holds at most %d keys.", static_cast<int>(PKEY_MAX_ITEMS));
            return false;
        }
        pkey_item_t& item = items.items[items.count++];
        strncpy(item.name, key.name, PKEY_NAME_LEN);
        item.type = key.signature_type;
        item.data = key.public_key;
        item.len = key.public_key_len;
    }
    std::vector<uint8_t> list(kPkeyRoom, 0);
    uint32_t len = 0;
    if (generate_pkey_list(&items, list.data(), kPkeyRoom, &len) != 0) return false;
    PartitionInfo part;
    // The partition is looked up only after the list is built, since the list's length is needed
    // for the size check.
    if (!package.getPartition("pkey", part)) {
        MSG_ERROR("There is no pkey partition in the package.");
        return false;
    }
    if (len > part.Size) {
        MSG_ERROR("[%s] partition size overflow", "pkey");
        return false;
    }
    list.resize(len);
    package.setFile(partition_member(part), list);
    return package.parseConfig(true);
}
