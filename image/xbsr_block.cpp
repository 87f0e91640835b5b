/*
 * Writes and reads the signing heads of images. These are the XBSR head, whose bytes 4 and 5 carry
 * the digest and signature types, and the ZEVO image header, searched for near the start of an
 * image, possibly behind a sunxi-package wrapper. locate_signed_region combines them. A compressed
 * IMCP image is signed over its header and stream. Any other image's region starts behind the ZEVO
 * header and runs either to the end of the image or for the signed length an earlier signing wrote
 * into the header.
 */
#include "image/xbsr_block.h"

#include <cstring>

#include "app/byte_cursor.h"
#include "app/console.h"
#include "image/compressed_image.h"
#include "security/crypto_types.h"

namespace {

const char kXbsrMagic[4] = {'X', 'B', 'S', 'R'};
const char kZevoMagic[4] = {'Z', 'E', 'V', 'O'};
const char kSunxiMagic[] = "sunxi-package";
const size_t kSunxiOffsetPos = 128;
const size_t kZevoMagicPos = 4;
const size_t kSignedLengthPos = 8;
const size_t kSunxiHeadSize = kSunxiOffsetPos + 4;

// True for an image in a sunxi-package wrapper; `start` is then where the wrapped image
// lies by the wrapper's offset word, 0 when the image ends before that word.
bool check_is_sunxi_package(ByteCursor in, size_t* start)
{
    *start = 0;
    if (!in.expect(kSunxiMagic, sizeof(kSunxiMagic) - 1)) return false;
    in.seek(kSunxiOffsetPos);
    uint32_t offset = in.u32le();
    // A wrapper too short to hold the offset word still counts as sunxi with `start` 0, which
    // find_image_header then refuses.
    if (!in.ok()) return true;
    *start = offset;
    TRACE_D("sunxi offset==%d", static_cast<int>(*start));
    return true;
}

}  // namespace

// Byte 4 gives the digest type and byte 5 the signature type. AES-128-CCM reserves twice the
// digest size, an unsupported type only the digest size, and any other type the digest size plus
// the signature size.
uint32_t getSignatureLength(const uint8_t* head)
{
    if (head == nullptr) return 0;
    uint32_t digest_len = get_digest_size(head[4]);
    int signature_type = head[5];
    if (signature_type == SIGNATURE_AES_128_CCM) return 2 * digest_len;
    if (!xbsr_supports_signature(signature_type)) {
        MSG_WARN("sign type: %d is not support.", signature_type);
        return digest_len;
    }
    return digest_len + get_signature_size(signature_type);
}

bool xbsr_supports_signature(int signature_type)
{
    // A signature type is supported when it is the CCM type or has a nonzero signature size.
    return signature_type == SIGNATURE_AES_128_CCM || get_signature_size(signature_type) > 0;
}

bool check_is_special_partition(const std::string& name)
{
    // True for exactly these four partition names, with a trace line naming the one filtered.
    if (name == "imtb" || name == "bmtb" || name == "otp" || name == "misc") {
        TRACE_D("filter [%s]", name.c_str());
        return true;
    }
    return false;
}

void xbsr_head(uint8_t out[XBSR_HEAD_SIZE], int digest_type, int signature_type)
{
    memcpy(out, kXbsrMagic, sizeof(kXbsrMagic));
    out[4] = static_cast<uint8_t>(digest_type);
    out[5] = static_cast<uint8_t>(signature_type);
    // Bytes 6 and 7 are always written as zero.
    out[6] = 0;
    out[7] = 0;
}

bool is_xbsr_head(const uint8_t* data, size_t len)
{
    ByteCursor in(data, len);
    return in.expect(kXbsrMagic, sizeof(kXbsrMagic)) && in.has(XBSR_HEAD_SIZE - sizeof(kXbsrMagic));
}

bool find_image_header(const uint8_t* image, size_t len, size_t* pos)
{
    ByteCursor in(image, len);
    size_t start = 0;
    // The wrapped image lies behind the offset word; one said to start earlier would
    // have signing overwrite or cut that word, and the header could not be found again.
    if (check_is_sunxi_package(in, &start) && start < kSunxiHeadSize) return false;
    // An image too short for the whole search window counts as having none.
    if (in.seek(start) && in.has(ZEVO_SEARCH_WINDOW + kZevoMagicPos)) {
        // For each position p in the window, the magic is tested at p + 4, so the reported header
        // position lies four bytes before the "ZEVO" bytes.
        for (size_t p = start; p < start + ZEVO_SEARCH_WINDOW; p++) {
            // Each probe uses a copy of the cursor, so `in` stays at `start` for the next
            // position.
            ByteCursor magic = in;
            if (magic.seek(p + kZevoMagicPos) && magic.expect(kZevoMagic, sizeof(kZevoMagic))) {
                *pos = p;
                return true;
            }
        }
    }
    return false;
}

Status locate_signed_region(const uint8_t* image, size_t len, signed_region_t* region)
{
    *region = signed_region_t();
    // An IMCP image needs no ZEVO header: its region length is the IMCP header size plus the
    // compressed size its header records.
    if (is_imcp_image(image, len)) {
        imcp_header_t header;
        region->compressed = true;
        if (!imcp_read_header(image, len, &header))
            return Status::failure(kResultFailed, "its compressed stream is longer than the image");
        region->length = IMCP_HEADER_SIZE + static_cast<size_t>(header.compressed_size);
        return Status::success();
    }
    size_t p = 0;
    if (!find_image_header(image, len, &p))
        return Status::failure(kResultFailed, "there is no 'ZEVO' image header in its first 32 bytes");
    region->found_header = true;
    region->header_pos = p;
    region->start = p + ZEVO_HEADER_SIZE;
    ByteCursor in(image, len);
    in.seek(p + kSignedLengthPos);
    ByteCursor word = in;
    // When the length word still holds the magic, the image has not been signed yet, and the
    // region covers everything behind the header.
    if (word.expect(kZevoMagic, sizeof(kZevoMagic))) {
        region->length = len - region->start;
        return Status::success();
    }
    region->was_signed = true;
    // Otherwise the word is the length an earlier signing stored, and that many bytes must still
    // lie behind the word.
    region->length = in.u32le();
    if (!in.has(region->length))
        return Status::failure(kResultFailed, "its header's signed length " + std::to_string(region->length) +
                                                  " lies beyond the image");
    return Status::success();
}
