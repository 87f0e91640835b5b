#include "image/xbsr_block.h"

#include <cstring>

#include "app/console.h"
#include "image/compressed_image.h"
#include "security/crypto_types.h"
#include "app/le_bytes.h"

namespace {

const char kXbsrMagic[4] = {'X', 'B', 'S', 'R'};
const char kZevoMagic[4] = {'Z', 'E', 'V', 'O'};
const char kSunxiMagic[] = "sunxi-package";
const size_t kSunxiOffsetPos = 128;

// Where the header search starts: 0, or the offset a sunxi-package wrapper gives.
bool check_is_sunxi_package(const std::vector<uint8_t>& image, size_t* start)
{
    *start = 0;
    size_t magic_len = sizeof(kSunxiMagic) - 1;
    if (image.size() < magic_len || memcmp(image.data(), kSunxiMagic, magic_len) != 0) return false;
    if (image.size() < kSunxiOffsetPos + 4) return true;  // the offset lies outside: no header
    *start = get_le32(image.data() + kSunxiOffsetPos);
    TRACE_D("sunxi offset==%d", static_cast<int>(*start));
    return true;
}

}  // namespace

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
    return signature_type == SIGNATURE_AES_128_CCM || get_signature_size(signature_type) > 0;
}

bool check_is_special_partition(const std::string& name)
{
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
    out[6] = 0;
    out[7] = 0;
}

bool is_xbsr_head(const uint8_t* data, size_t len)
{
    return data != nullptr && len >= XBSR_HEAD_SIZE && memcmp(data, kXbsrMagic, sizeof(kXbsrMagic)) == 0;
}

bool find_image_header(const std::vector<uint8_t>& image, size_t* pos)
{
    size_t start = 0;
    bool sunxi = check_is_sunxi_package(image, &start);
    // The wrapped image lies behind the offset word; one said to start earlier would
    // have signing overwrite or cut that word, and the header could not be found again.
    if (sunxi && (image.size() < kSunxiOffsetPos + 4 || start < kSunxiOffsetPos + 4)) return false;
    // An image too short for the whole search window counts as having none.
    if (start > image.size() || image.size() - start < ZEVO_SEARCH_WINDOW + 4) {
        TRACE_D("can't find 'ZEVO' magic");
        return false;
    }
    for (size_t p = start; p < start + ZEVO_SEARCH_WINDOW && p + ZEVO_HEADER_SIZE <= image.size(); p++) {
        if (memcmp(image.data() + p + 4, kZevoMagic, sizeof(kZevoMagic)) == 0) {
            TRACE_D("offset==%d", static_cast<int>(p));
            *pos = p;
            return true;
        }
    }
    TRACE_D("can't find 'ZEVO' magic");
    return false;
}

bool locate_signed_region(const std::vector<uint8_t>& image, signed_region_t* region, std::string* why)
{
    *region = signed_region_t();
    if (is_imcp_image(image.data(), image.size())) {
        imcp_header_t header;
        if (!imcp_read_header(image.data(), image.size(), &header)) {
            *why = "its compressed stream is longer than the image";
            return false;
        }
        region->compressed = true;
        region->length = IMCP_HEADER_SIZE + static_cast<size_t>(header.compressed_size);
        return true;
    }
    size_t p = 0;
    if (!find_image_header(image, &p)) {
        *why = "there is no 'ZEVO' image header in its first 32 bytes";
        return false;
    }
    region->header_pos = p;
    region->start = p + ZEVO_HEADER_SIZE;
    const uint8_t* word = image.data() + p + 8;
    if (memcmp(word, kZevoMagic, sizeof(kZevoMagic)) == 0) {
        region->length = image.size() - region->start;
        return true;
    }
    region->was_signed = true;
    region->length = get_le32(word);
    if (region->length > image.size() - region->start) {
        *why = "its header's signed length " + std::to_string(region->length) + " lies beyond the image";
        return false;
    }
    return true;
}
