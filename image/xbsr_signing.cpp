/*
 * Adds an XBSR signature block behind the signed bytes of a partition image, and takes it off
 * again. xbsr_sign_image locates the signed region and picks either the partition's local key or
 * the network scheme. It then hashes the region, has sign_region make the signature and checks its
 * length against the block. Only then does it cut the image at the region's end, write the signed
 * length into a ZEVO header and append head, digest and signature. xbsr_unsign_image cuts at the
 * same end and puts "ZEVO" back in the length word. Both leave alone an image whose trailing bytes
 * are anything but an earlier block.
 */
#include <cstring>

#include "app/console.h"
#include "image/partition_pass.h"
#include "image/xbsr_block.h"
#include "security/crypto_types.h"
#include "security/digest.h"
#include "app/le_bytes.h"
#include "security/mtb_sign.h"
#include "security/key_ref.h"
#include "security/net_sign.h"
#include "security/sign.h"
#include "security/signed_image_v1.h"
#include "security/signature_verify.h"

namespace {

// Signing and unsigning are steps of rebuildPartitionImgs; their traces carry its name.
const char* const kPass = "rebuildPartitionImgs";

// Room for any signature the service or sign_data returns.
const uint32_t kSignatureRoom = 512;

// The signature of `data`, whose digest is given, by the partition's key (`key` null:
// through the network).
Status sign_region(const ImagePackage& package, const PartitionInfo& part, const sign_key_t* key, int digest_type,
                 int signature_type, const uint8_t* data, uint32_t len, const uint8_t* digest, uint8_t* sig,
                 uint32_t* sig_len)
{
    // A null key selects the network path: mtb_sign gets the package's key serial number and may
    // write at most kSignatureRoom bytes into sig.
    if (key == nullptr) {
        const img_item_t& sn = package.getKeyBlock().key_sn;
        if (mtb_sign(digest_type, signature_type, sn.data, sn.size, data, len, sig, kSignatureRoom, sig_len, true) !=
            0)
            return refusal(kResultFailed, "error img_signuature");
        TRACE_D_IN(kPass, "sig_size=%d", static_cast<int>(*sig_len));
        return Status::success();
    }
    TRACE_D_IN(kPass, "##start to signatrue[%s], digesttype:%d, sigtype:%d", part.name.c_str(), digest_type,
               signature_type);
    TRACE_D_IN(kPass, "file_name=%s", part.FileName.c_str());
    TRACE_D_IN(kPass, "privatekey name=%s", key->name);
    TRACE_D_IN(kPass, "privatekey size=%d", static_cast<int>(key->private_key_len));
    // SM2 signs the data itself; every other scheme the digest made already.
    const key_ref_t signing_key = xbsr_key_ref(*key, digest_type, signature_type).signing_only();
    int signed_ok = signature_type == SIGNATURE_SM2
                        ? sign_data(signing_key, data, len, sig, sig_len)
                        : sign_digest(signing_key, digest, get_digest_size(digest_type), sig, sig_len);
    if (signed_ok != 0) return refusal(kResultFailed, "Sign <%s> failed.", part.name.c_str());
    // A locally made signature is checked against the same key before it is kept, so a private key
    // that does not pair with the registered key is refused here.
    Status fits = signature_fits_key(part, *key, digest_type, signature_type, data, len, digest, sig, *sig_len);
    if (!fits) return fits;
    MSG_OK("Sign %s ok.", part.name.c_str());
    return Status::success();
}

// The key that signs the partition locally, refused when it cannot sign.
const sign_key_t* local_key(ImagePackage& package, const PartitionInfo& part)
{
    sign_key_t* key = nullptr;
    // Both a missing key and a key without private bytes refuse; the second message, which names
    // the key, appears only when findKey did find one.
    if (!package.findKey(part.pub_key_name, &key) || key->private_key_len == 0) {
        MSG_ERROR("There is no privkey found for [%s]", part.name.c_str());
        if (key != nullptr)
            MSG_ERROR("[%s] is signed with key [%s], whose private key was not given.", part.name.c_str(), key->name);
        return nullptr;
    }
    // An AES_128_CCM key cannot sign without its CCM parameters, and an iv length of 0 is taken to
    // mean they were never given.
    if (key->signature_type == SIGNATURE_AES_128_CCM && key->ccm.iv_len == 0) {
        MSG_ERROR("Key [%s] of [%s] has no AES-CCM iv, aad and tag length.", key->name, part.name.c_str());
        return nullptr;
    }
    return key;
}

// The signed bytes of `image`, with the header search traced.
Status locate_region(const std::vector<uint8_t>& image, signed_region_t* region)
{
    Status located = locate_signed_region(image, region);
    // A missing header is traced only for non-IMCP images, because an IMCP image is located
    // without any ZEVO search.
    if (region->found_header)
        TRACE_D_IN(kPass, "offset==%d", static_cast<int>(region->header_pos));
    else if (!region->compressed)
        TRACE_D_IN(kPass, "can't find 'ZEVO' magic");
    return located;
}

// Bytes behind the signed region may only be the block of an earlier signing.
bool only_block_behind(const std::vector<uint8_t>& image, const signed_region_t& region)
{
    // True when the region reaches the image's end or the bytes behind it start with an XBSR head.
    // A re-signing therefore replaces an earlier block, while any other trailing data stops both
    // signing and unsigning.
    return region.end() == image.size() || is_xbsr_head(image.data() + region.end(), image.size() - region.end());
}

}  // namespace

Status signature_fits_key(const PartitionInfo& part, const sign_key_t& key, int digest_type, int signature_type,
                          const uint8_t* data, uint32_t len, const uint8_t* digest, const uint8_t* sig,
                          uint32_t sig_len)
{
    const key_ref_t checking_key = xbsr_key_ref(key, digest_type, signature_type);
    // With a digest and a scheme other than SM2, the digest is verified; SM2, or a null digest,
    // verifies the data itself, matching how sign_region signed it.
    bool fits = digest != nullptr && signature_type != SIGNATURE_SM2
                    ? verify_digest(checking_key, digest, get_digest_size(digest_type), sig, sig_len)
                    : verify_data(checking_key, data, len, sig, sig_len);
    if (fits) return Status::success();
    return refusal(kResultFailed,
                   "The signature of [%s] does not verify with the public key of key [%s]: the private key given is "
                   "not the pair of the key the package registers as %s.",
                   part.name.c_str(), key.name, key.name);
}

bool xbsr_sign_image(ImagePackage& package, const PartitionInfo& part, bool network, std::vector<uint8_t>& image)
{
    const char* name = part.name.c_str();
    // Verification takes an image with that magic for one behind a signed header, so a
    // block added here would never be checked.
    if (is_signed_image_v1(image.data(), image.size())) {
        MSG_ERROR("Can't sign [%s]: it carries the signed header magic; sign it with a head version.", name);
        return false;
    }
    signed_region_t region;
    Status located = locate_region(image, &region);
    if (!located) {
        MSG_ERROR("Can't sign [%s]: %s.", name, located.reason.c_str());
        return false;
    }
    if (!only_block_behind(image, region)) {
        MSG_ERROR("Image head size[%d] is error,please check the binary file[%s]", static_cast<int>(region.length),
                  name);
        return false;
    }

    const sign_key_t* key = nullptr;
    int digest_type = 0;
    int signature_type = 0;
    // On the network path key stays null, which is what sends sign_region to mtb_sign; the scheme
    // comes from get_net_sign_scheme, not from a package key.
    if (network) {
        get_net_sign_scheme(&digest_type, &signature_type);
    } else {
        key = local_key(package, part);
        if (key == nullptr) return false;
        digest_type = key->digest_type;
        signature_type = key->signature_type;
    }
    TRACE_D_IN(kPass, "---------it->Key.digest_type:%d", digest_type);
    TRACE_D_IN(kPass, "---------it->Key.signature_type:%d", signature_type);
    uint32_t digest_len = get_digest_size(digest_type);
    // This is checked before the head is built, so getSignatureLength never meets an unknown type
    // here.
    if (digest_len == 0 || !xbsr_supports_signature(signature_type)) {
        MSG_ERROR("Can't sign [%s] with digest type %d and signature type %d.", name, digest_type, signature_type);
        return false;
    }
    if (key != nullptr) MSG_OK("Sign [%s] with [%s]", name, key->name);

    uint8_t head[XBSR_HEAD_SIZE];
    xbsr_head(head, digest_type, signature_type);
    // The block is 8 + D + G; for example, a 32-byte digest with an AES_128_CCM signature (G = D)
    // gives 8 + 32 + 32 = 72.
    uint32_t block_len = XBSR_HEAD_SIZE + getSignatureLength(head);
    if (region.was_signed || region.compressed)
        TRACE_D_IN(kPass, "have signed, do not need add size");
    else
        TRACE_D_IN(kPass, "come to sign, need add size");
    // The size counts from the region's end, not the image's, because any earlier block is
    // dropped: a region ending at 0x1000 with a 72-byte block needs 0x1048, so a 0x1040-byte
    // partition refuses.
    size_t new_size = region.end() + block_len;
    if (new_size > part.Size) {
        if (region.end() == image.size())
            MSG_ERROR("%s partition overflow!!!", name);
        else
            MSG_ERROR("[0x%x,0x%x] %s partition overflow!!!", static_cast<unsigned>(part.Size),
                      static_cast<unsigned>(new_size), name);
        return false;
    }

    TRACE_D_IN(kPass, "header->size=0x%x", static_cast<unsigned>(region.length));
    const uint8_t* signed_bytes = image.data() + region.start;
    uint32_t signed_len = static_cast<uint32_t>(region.length);
    uint8_t digest[MAX_DIGEST_SIZE];
    calc_digest(digest_type, signed_bytes, signed_len, digest, nullptr);
    uint8_t sig[kSignatureRoom];
    uint32_t sig_len = 0;
    Status signed_region =
        sign_region(package, part, key, digest_type, signature_type, signed_bytes, signed_len, digest, sig, &sig_len);
    if (!ok_else_print(signed_region)) return false;
    // Readers take the block's length from its head alone, so a signature of any other length
    // would not match the layout the head declares.
    if (sig_len != block_len - XBSR_HEAD_SIZE - digest_len) {
        MSG_ERROR("The signature of [%s] is %d bytes, its block holds %d.", name, static_cast<int>(sig_len),
                  static_cast<int>(block_len - XBSR_HEAD_SIZE - digest_len));
        return false;
    }

    // Cutting at the region's end drops an earlier block and leaves the signed bytes, and so the
    // digest just made, unchanged.
    image.resize(region.end());
    // The length word sits at header offset 8, in the header outside the signed bytes, so writing
    // it after hashing leaves the digest valid; an IMCP image has no such word.
    if (!region.compressed) put_le32(image.data() + region.header_pos + 8, signed_len);
    image.insert(image.end(), head, head + XBSR_HEAD_SIZE);
    image.insert(image.end(), digest, digest + digest_len);
    image.insert(image.end(), sig, sig + sig_len);
    // checkImageSize returns nonzero on failure, so its result is inverted to give this function's
    // true-on-success answer.
    return !checkImageSize(part, image.size());
}

// An image without a locatable region is left as it is and still counts as success, with changed
// false.
bool xbsr_unsign_image(const PartitionInfo& part, std::vector<uint8_t>& image, bool* changed)
{
    *changed = false;
    signed_region_t region;
    Status located = locate_region(image, &region);
    if (!located) {
        TRACE_D_IN(kPass, "[%s] left as it is: %s", part.name.c_str(), located.reason.c_str());
        return true;
    }
    // An unsigned ZEVO image with nothing behind its region needs no change; for an IMCP image
    // was_signed stays false, so only a block behind it leads on.
    if (!region.was_signed && region.end() == image.size()) {
        TRACE_D_IN(kPass, "nothing to do.");
        return true;
    }
    if (!only_block_behind(image, region)) {
        MSG_WARN("[%s] is left as it is: what follows its signed bytes is no signature block.", part.name.c_str());
        return true;
    }
    TRACE_D_IN(kPass, "change to no verify...");
    image.resize(region.end());
    // Writing "ZEVO" back into the length word marks the header unsigned again.
    if (!region.compressed) memcpy(image.data() + region.header_pos + 8, "ZEVO", 4);
    *changed = true;
    if (checkImageSize(part, image.size())) {
        MSG_ERROR("Rebuild failed!!");
        return false;
    }
    return true;
}
