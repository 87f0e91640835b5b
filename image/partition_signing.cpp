#include <algorithm>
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

struct signature_form_t {
    const char* name;
    std::vector<int> schemes;
};

const signature_form_t kBlockForm = {"the partition signature block (without -hv)",
                                     {SIGNATURE_RSA1024, SIGNATURE_RSA2048, SIGNATURE_AES_128_CCM}};
const signature_form_t kHeaderForm = {"the signed image header (-hv)",
                                      {SIGNATURE_RSA1024, SIGNATURE_RSA2048, SIGNATURE_ECC160R1, SIGNATURE_SM2}};

bool carries(const signature_form_t& form, int signature_type)
{
    return std::find(form.schemes.begin(), form.schemes.end(), signature_type) != form.schemes.end();
}

// "the ... carries A, B and C".
std::string what_it_carries(const signature_form_t& form)
{
    std::string text = std::string(form.name) + " carries ";
    for (size_t i = 0; i < form.schemes.size(); i++) {
        if (i != 0) text += i + 1 == form.schemes.size() ? " and " : ", ";
        text += get_signature_name(form.schemes[i]);
    }
    return text;
}

// Whether the partition's key (the first of its name, as findKey takes it) is the
// built-in development key: an RSA key whose public half, which an RSA key loaded from
// its private key always carries, is the built-in one. (A key of another scheme loaded
// under def_otp keeps the built-in public half beside it.)
bool built_in_key_signs(const ImagePackage& package, const PartitionInfo& part)
{
    const std::vector<uint8_t>& built_in = package.builtInPublicKey();
    for (const sign_key_t& key : package.getKeys()) {
        if (part.pub_key_name != key.name) continue;
        const bool rsa = key.signature_type == SIGNATURE_RSA1024 || key.signature_type == SIGNATURE_RSA2048;
        return rsa && !built_in.empty() && key.public_key_len == built_in.size() &&
               std::equal(built_in.begin(), built_in.end(), key.public_key);
    }
    return false;
}

// A device trusts what its otp partition names, not the development key every copy of
// the tool holds: the partitions signed with that one are named.
void say_built_in_key(const std::vector<std::string>& names)
{
    if (names.empty()) return;
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    const bool one = names.size() == 1;
    MSG_WARN("%s [%s] %s signed with the built-in development key %s; sign %s with your own key (-spk).",
             one ? "Partition" : "Partitions", list.c_str(), one ? "is" : "are", DEF_KEY_NAME, one ? "it" : "them");
}

}  // namespace

Status check_signature_form(int signature_type, bool header_form)
{
    const signature_form_t& form = header_form ? kHeaderForm : kBlockForm;
    const signature_form_t& other = header_form ? kBlockForm : kHeaderForm;
    if (signature_type == SIGNATURE_NONE || carries(form, signature_type)) return Status::success();
    std::string line = "Can't sign with " + std::string(get_signature_name(signature_type)) + ": " + what_it_carries(form);
    if (carries(other, signature_type)) line += "; " + what_it_carries(other);
    return refusal(kResultFailed, "%s.", line.c_str());
}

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
    std::vector<std::string> built_in_signed;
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

        const bool signing = part.verify && (!header_mode || !check_is_special_partition(part.name));
        if (signing && !network && built_in_key_signs(package, part)) built_in_signed.push_back(part.name);
        if (header_mode) {
            if (signing) {
                if (!header_sign_image(package, part, head, version, image)) return false;
                changed = signed_any = true;
            }
        } else if (signing) {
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
    say_built_in_key(built_in_signed);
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
