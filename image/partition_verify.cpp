#include <cstring>

#include "app/byte_cursor.h"
#include "app/console.h"
#include "image/partition_verify.h"
#include "image/missing_image.h"
#include "image/xbsr_block.h"
#include "security/crypto_types.h"
#include "security/digest.h"
#include "security/key_ref.h"
#include "security/signature_verify.h"
#include "security/signed_image_v1.h"

namespace {

const char* digest_label(int digest_type)
{
    static const char* const labels[] = {"none", "sha1", "md5", "sha224", "sha256", "sha384", "sha512", "sm3"};
    return digest_type >= 0 && digest_type <= DIGEST_SM3 ? labels[digest_type] : "unknown";
}

const char* signature_label(int signature_type)
{
    switch (signature_type) {
    case SIGNATURE_RSA1024:
    case SIGNATURE_RSA2048:
        return "rsa";
    case SIGNATURE_ECC160R1:
        return "ecc160r1";
    case SIGNATURE_SM2:
        return "sm2";
    case SIGNATURE_AES_128_CCM:
        return "aes_128_ccm";
    default:
        return "unknown";
    }
}

bool check(const sign_key_t& key, int digest_type, int signature_type, const uint8_t* data, size_t len,
           const uint8_t* sig, uint32_t sig_len)
{
    return verify_data(key_ref_of(key, digest_type, signature_type), data, static_cast<uint32_t>(len), sig, sig_len);
}

// The schemes an image's signature was checked with, which the verdict names.
struct scheme_t {
    int digest_type = 0;
    int signature_type = 0;
};

Status verdict(bool ok, const scheme_t& scheme, const std::string& name)
{
    if (ok) return Status::success();
    return refusal(kResultFailed, "%s %s verify failed....[%s]", digest_label(scheme.digest_type),
                   signature_label(scheme.signature_type), name.c_str());
}

// An image behind the version-1 signed header: the header signature in the slot behind
// the header (package partitions carry no root key) and the body signature.
Status verify_header_image(const sign_key_t& key, const PartitionInfo& part, const uint8_t* image, size_t len,
                           scheme_t* scheme)
{
    img_signed_view_t view;
    Status read = img_read_signed(image, len, &view);
    if (!read) return refusal(kResultFailed, "[%s] %s.", part.name.c_str(), read.reason.c_str());
    const img_header_t& header = view.header;
    scheme->digest_type = header.digest_type;
    scheme->signature_type = header.signature_type;
    bool ok = check(key, header.digest_type, header.signature_type, image, IMG_HEADER_SIZE, view.header_signature,
                    view.signature_len) &&
              check(key, header.digest_type, header.signature_type, view.body, header.image_size,
                    view.body_signature, view.signature_len);
    return verdict(ok, *scheme, part.name);
}

// The digest of the signed bytes, read piece by piece from where the image lies.
bool region_digest(const MemberBytes& bytes, const signed_region_t& region, int digest_type, uint8_t* out)
{
    DigestStream digest(digest_type);
    Status read = bytes.stream(region.start, region.length, [&digest](const uint8_t* data, size_t len) {
        digest.update(data, len);
        return true;
    });
    return read && digest.finish(out) == get_digest_size(digest_type);
}

// An image with an XBSR block: the stored digest must be that of the signed bytes and
// the signature must verify. Only the header and the block are looked at in place; the
// signed bytes are read through once, for their digest.
Status verify_xbsr_image(const sign_key_t& key, const PartitionInfo& part, const uint8_t* image, scheme_t* scheme)
{
    const char* name = part.name.c_str();
    const MemberBytes& bytes = part.bytes;
    size_t len = static_cast<size_t>(bytes.size());
    signed_region_t region;
    Status located = locate_signed_region(image, len, &region);
    if (!located) return refusal(kResultFailed, "Can't verify [%s]: %s.", name, located.reason.c_str());
    ByteCursor block(image, len);
    block.seek(region.end());
    const uint8_t* head = block.take(XBSR_HEAD_SIZE);
    if (!is_xbsr_head(head, XBSR_HEAD_SIZE)) return refusal(kResultFailed, "[%s] is not signed.", name);
    const int digest_type = head[4];
    const int signature_type = head[5];
    scheme->digest_type = digest_type;
    scheme->signature_type = signature_type;
    uint32_t digest_len = get_digest_size(digest_type);
    uint32_t signature_len = getSignatureLength(head) - digest_len;
    const uint8_t* digest = block.take(digest_len);
    const uint8_t* signature = block.take(signature_len);
    // A block without a digest holds nothing the device can check, even when its
    // signature (SM2 hashes the bytes itself) would verify.
    if (!block.ok() || digest_len == 0 || signature_len == 0)
        return refusal(kResultFailed, "The signature block of [%s] is truncated or of an unknown kind.", name);
    uint8_t computed[MAX_DIGEST_SIZE];
    if (!region_digest(bytes, region, digest_type, computed))
        return refusal(kResultFailed, "Can't read the signed bytes of [%s].", name);
    bool ok = digests_equal(computed, digest, digest_len);
    if (ok && signature_type == SIGNATURE_SM2)
        ok = check(key, digest_type, signature_type, image + region.start, region.length, signature, signature_len);
    else if (ok)
        ok = verify_digest(xbsr_key_ref(key, digest_type, signature_type), computed, digest_len, signature,
                           signature_len);
    return verdict(ok, *scheme, part.name);
}

}  // namespace

bool ImgRSAVerify(ImagePackage& package, const verify_request_t& request)
{
    const std::string& name = request.partition;
    if (name.empty()) {
        MSG_ERROR("Name the partition to verify, or all.");
        return false;
    }
    const bool all = name == "all";
    bool found = false;
    bool ok = true;
    int checked = 0;
    for (const PartitionInfo& part : package.getPartitions()) {
        if (!all && part.name != name) continue;
        found = true;
        if (!ok_else_print(signed_image_present(part))) {
            ok = false;
            continue;
        }
        if (!part.verify || check_is_special_partition(part.name) || !part.has_image()) {
            // Every partition meant to be signed is checked; one named alone must be one.
            if (!all) {
                MSG_ERROR("[%s] has no signed image to verify.", part.name.c_str());
                ok = false;
            }
            continue;
        }
        ++checked;
        TRACE_D("pubkey_name:%s", part.pub_key_name.c_str());
        sign_key_t* key = nullptr;
        if (!package.findKey(part.pub_key_name, &key)) {
            MSG_ERROR("Can't find key:%s", part.pub_key_name.c_str());
            ok = false;
            continue;
        }
        scheme_t scheme;
        const uint8_t* image = nullptr;
        const size_t len = static_cast<size_t>(part.bytes.size());
        Status verified = part.image(&image);
        if (verified)
            verified = is_signed_image_v1(image, len) ? verify_header_image(*key, part, image, len, &scheme)
                                                      : verify_xbsr_image(*key, part, image, &scheme);
        if (verified)
            MSG_OK("%s %s verify ok....[%s]", digest_label(scheme.digest_type), signature_label(scheme.signature_type),
                   part.name.c_str());
        ok = ok_else_print(verified) && ok;
    }
    if (!found && !all) {
        MSG_ERROR("Can't find partition [%s].", name.c_str());
        return false;
    }
    // A run that checked nothing must not read as one whose signatures all held.
    if (checked == 0 && ok) MSG_WARN("There is no image to verify this time: no partition is to be signed.");
    return ok;
}
