/*
 * Signs a partition's image with the key its pub_key_name names and replaces the image with the
 * signed version-1 image. The key must be found and hold a private half, its signature type must
 * pass the form check, and the image must be small enough for the signer's int lengths. A short
 * probe is signed and checked against the key's public half first, so that a mismatched pair is
 * reported as such; the signed result must then pass the partition's size check.
 */
#include <climits>

#include "app/console.h"
#include "image/partition_pass.h"
#include "image/partition_signing.h"
#include "security/key_ref.h"
#include "security/sign.h"
#include "security/signed_image_v1.h"

bool header_sign_image(ImagePackage& package, const PartitionInfo& part, uint16_t head_version,
                       uint16_t image_version, std::vector<uint8_t>& image)
{
    const char* name = part.name.c_str();
    sign_key_t* key = nullptr;
    if (!package.findKey(part.pub_key_name, &key)) {
        MSG_ERROR("Can't find key[%s] for %s.", part.pub_key_name.c_str(), name);
        return false;
    }
    if (key->private_key_len == 0) {
        MSG_ERROR("There is no privkey found for [%s]", name);
        return false;
    }
    if (!ok_else_print(check_signature_form(key->signature_type, true))) return false;
    // Keeps the image length, passed to the signer as an int, well inside int range.
    if (image.size() > INT_MAX / 2) {
        MSG_ERROR("[%s] is too large to sign.", name);
        return false;
    }
    MSG_OK("Start to sign [%s] with [%s].", name, key->name);
    // The header signer checks with the key's public key too, but cannot tell a key
    // pair that does not match from a failure to sign: a probe says which it is.
    const key_ref_t signing_key = key_ref_of(*key);
    uint8_t probe_sig[MAX_SIGNATURE_SIZE];
    uint32_t probe_len = 0;
    const uint8_t probe[] = {'p', 'r', 'o', 'b', 'e'};
    // The pair is judged only when the probe signs; if it does not, the real signing below reports
    // the failure.
    if (sign_data(signing_key.signing_only(), probe, sizeof probe, probe_sig, &probe_len) == 0 &&
        !ok_else_print(signature_fits_key(part, *key, key->digest_type, key->signature_type, probe, sizeof probe,
                                          nullptr, probe_sig, probe_len)))
        return false;
    // The buffer is sized for the largest possible output and trimmed to the real length after
    // signing.
    std::vector<uint8_t> out(sign_image_v1_max_size(static_cast<int>(image.size()), 0));
    int out_len = 0;
    // One key, no encryption and no second key.
    image_v1_request_t req;
    req.key = signing_key;
    req.head_version = head_version;
    req.image_version = image_version;
    req.run_address = part.load_addr;
    if (sign_image_v1(image.data(), static_cast<int>(image.size()), req, out.data(), out.size(), &out_len) != 0) {
        MSG_ERROR("image sign error.");
        return false;
    }
    MSG_OK("Sign %s ok.", name);
    out.resize(static_cast<size_t>(out_len));
    // The caller's image holds the signed bytes from here on, even when the size check then fails.
    image.swap(out);
    // True only when checkImageSize finds nothing wrong with the signed size.
    return !checkImageSize(part, image.size());
}
