#include <map>

#include "app/common.h"
#include "app/console.h"
#include "image/compressed_image.h"
#include "image/missing_image.h"
#include "image/partition_pass.h"
#include "image/partition_signing.h"
#include "image/xbsr_block.h"
#include "security/crypto_types.h"
#include "security/default_key_name.h"
#include "security/digest.h"
#include "security/sign.h"
#include "security/signed_image_v1.h"

namespace {

// The largest signature block: its head, a SHA512 digest and an RSA2048 signature.
constexpr size_t kSignatureBlockRoom = XBSR_HEAD_SIZE + MAX_DIGEST_SIZE + MAX_SIGNATURE_SIZE;

// A 16-bit version number from its text; an empty text is 0.
bool parse_version(const std::string& text, const char* what, uint16_t* out)
{
    uint64_t value = 0;
    if (!text.empty() && (!ParseNumber(text, &value) || value > UINT16_MAX)) {
        MSG_ERROR("%s [%s] is not a number from 0 to 65535.", what, text.c_str());
        return false;
    }
    *out = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

bool checkImageSize(const PartitionInfo& part, uint64_t size)
{
    // A compressed image needs one erase unit to spare.
    uint64_t needed = size + (part.compress ? part.storage.erase_size : 0);
    if (part.Size >= needed) return false;
    MSG_ERROR("[%s] img size overflow! part_size: %d, img_size: %d", part.name.c_str(), static_cast<int>(part.Size),
              static_cast<int>(size));
    return true;
}

bool rebuildPartitionImgs(ImagePackage& package, const rebuild_request_t& request)
{
    const bool header_mode = !request.head_version.empty();
    uint16_t head = 0;
    uint16_t version = 0;
    if (!parse_version(request.head_version, "Head version", &head) ||
        !parse_version(request.image_version, "Image version", &version))
        return false;
    const bool network = !header_mode && package.getKeyBlock().key_sn.size != 0;
    if (network) MSG_OK("Signature with network...");

    // New images wait here until every partition is done, so a failure changes nothing.
    std::map<std::string, std::vector<uint8_t>> done;
    bool signed_any = false;
    for (const PartitionInfo& part : request.partitions) {
        const char* name = part.name.c_str();
        if (!ok_else_print(signed_image_present(part))) return false;
        if (!part.has_image()) continue;
        if (!header_mode && check_is_special_partition(part.name)) continue;
        TRACE_D("rebuild [%s][%d]", name, static_cast<int>(part.bytes.size()));
        // One copy of the image, read from its file, with room for the signature block:
        // the pass changes it in place.
        std::vector<uint8_t> image;
        Status read = part.bytes.copyTo(image, kSignatureBlockRoom);
        if (!read) {
            MSG_ERROR("Can't read the image of [%s]: %s", name, read.reason.c_str());
            return false;
        }
        bool changed = false;

        // An image compressed or wrapped in a signed header before is not compressed again.
        if (part.compress && !check_is_compressed_img(image.data(), image.size()) &&
            !is_signed_image_v1(image.data(), image.size())) {
            if (header_mode) MSG_OK("Start to compress [%s]", name);
            uint32_t out_len = 0;
            uint32_t in_len = static_cast<uint32_t>(image.size());
            if (compress(image.data(), in_len, in_len, &out_len)) {
                image.resize(out_len);
                changed = true;
                if (header_mode)
                    MSG_OK("Compress ok[%s]", name);
                else
                    TRACE_D("compress ok[%s]", name);
                if (checkImageSize(part, image.size())) {
                    if (!header_mode) MSG_ERROR("Rebuild failed!!");
                    return false;
                }
            } else {
                MSG_WARN("[%s] does not shrink when compressed, it stays uncompressed.", name);
            }
        }

        if (header_mode) {
            if (part.verify && !check_is_special_partition(part.name)) {
                if (!header_sign_image(package, part, head, version, image)) return false;
                changed = signed_any = true;
            }
        } else if (part.verify) {
            if (!xbsr_sign_image(package, part, network, image)) {
                MSG_ERROR("Rebuild failed!!");
                return false;
            }
            changed = signed_any = true;
        } else {
            bool unsigned_now = false;
            if (!xbsr_unsign_image(part, image, &unsigned_now)) return false;
            changed = changed || unsigned_now;
        }
        if (changed) done[part.FileName] = std::move(image);
    }
    for (auto& entry : done) package.setFile(entry.first, MemberBytes(std::move(entry.second)));
    if (!header_mode) TRACE_D("rebuild over");
    if (!signed_any)
        MSG_WARN("There is no image to sign this time.");
    else if (!header_mode)
        MSG_OK("Sign ok this time.");
    return true;
}

bool SignImagesInZip(ImagePackage& package, const sign_request_t& request)
{
    const std::string key = request.key_name.empty() ? DEF_KEY_NAME : request.key_name;
    const std::string& part_name = request.partition;
    // The parse gives each key the digest its partitions name in config.yaml, in place
    // of the one it was loaded with (-dt): that change is told below.
    std::map<std::string, int> loaded_digest;
    for (const sign_key_t& k : package.getKeys()) loaded_digest[k.name] = k.digest_type;
    if (!package.parseConfig(true)) return false;
    sign_key_t* found = nullptr;
    if (!package.findKey(key, &found)) return false;  // findKey names the missing key
    std::vector<PartitionInfo> parts;
    if (!part_name.empty()) {
        PartitionInfo part;
        if (!package.getPartition(part_name, part)) {
            MSG_ERROR("Can't find partition [%s].", part_name.c_str());
            return false;
        }
        TRACE_D("sign part:%s", part_name.c_str());
        if (part.pub_key_name != key) {
            MSG_ERROR("keyName[%s, %s] is not match!!", key.c_str(), part.pub_key_name.c_str());
            return false;
        }
        MSG_OK("Start to sign image[%s] with key:%s", part_name.c_str(), key.c_str());
        parts.push_back(part);
    } else {
        MSG_OK("Start to sign images with key:%s", key.c_str());
        parts = package.getPartitions();
    }
    const int given = loaded_digest[found->name];
    if (given != 0 && given != found->digest_type) {
        for (const PartitionInfo& part : parts) {
            if (part.verify && part.pub_key_name == found->name && !check_is_special_partition(part.name))
                MSG_WARN("[%s] is hashed with %s, the digest config.yaml gives for key [%s]; %s is not used.",
                         part.name.c_str(), get_digest_name(found->digest_type), found->name, get_digest_name(given));
        }
    }
    return rebuildPartitionImgs(package, {parts, request.head_version, request.image_version}) &&
           package.parseConfig(true);
}

bool signAllImages(ImagePackage& package)
{
    return SignImagesInZip(package, sign_request_t());
}
