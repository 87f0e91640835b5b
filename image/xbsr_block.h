// The signature block of a signed partition image, and where the signed bytes lie.
//
// A plain partition image begins, within its first 32 bytes (behind a sunxi-package
// wrapper: at the offset its word at byte 128 gives), with the 12-byte ZEVO header:
// a first word, "ZEVO", and "ZEVO" again while unsigned or the u32 signed length S
// once signed. The S bytes behind the header are signed, and the XBSR block follows
// them:
//   0  "XBSR"    4  digest type (u8)    5  signature type (u8)    6  u16 0
//   8  digest of the signed bytes (D)    8 + D  signature (G)
// A compressed (IMCP) image is signed as a whole: its header and LZO stream, whose
// length its header gives, are the signed bytes and the block follows them, so the
// compressed stream is never touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/status.h"
#include "security/key_ref.h"

constexpr uint32_t XBSR_HEAD_SIZE = 8;
constexpr uint32_t ZEVO_HEADER_SIZE = 12;
constexpr uint32_t ZEVO_SEARCH_WINDOW = 32;

// D + G of the block whose 8-byte head is given: the digest length of its digest type,
// plus the signature length of its signature type (AES_128_CCM: the digest length).
// An unknown signature type warns "sign type: %d is not support." and adds nothing.
// 0 for a null head.
uint32_t getSignatureLength(const uint8_t* head);

// True when the signature length of `signature_type` is known to the block.
bool xbsr_supports_signature(int signature_type);

// A package key as the block's signature is made and checked with it, under the scheme
// the block names: an AES_128_CCM signature is the CCM tag, zero-filled to the digest's
// length.
inline key_ref_t xbsr_key_ref(const sign_key_t& key, int digest_type, int signature_type)
{
    key_ref_t ref = key_ref_of(key, digest_type, signature_type);
    ref.ccm_tag = true;
    return ref;
}

// "imtb", "bmtb", "otp" and "misc" are built elsewhere or left to the user; the
// signing pass never compresses or signs them.
bool check_is_special_partition(const std::string& name);

// The 8-byte block head.
void xbsr_head(uint8_t out[XBSR_HEAD_SIZE], int digest_type, int signature_type);
bool is_xbsr_head(const uint8_t* data, size_t len);

// Where the signed bytes of a partition image lie.
struct signed_region_t {
    bool compressed = false;    // an IMCP image, signed as a whole
    bool found_header = false;  // ZEVO images: the header search found one
    size_t header_pos = 0;      // ZEVO images: position p of the header
    bool was_signed = false;    // ZEVO images: the header holds a signed length
    size_t start = 0;           // first signed byte
    size_t length = 0;          // number of signed bytes
    size_t end() const { return start + length; }
};

// Finds the ZEVO header: the first position p from the start (or the sunxi offset)
// within the search window at which bytes p+4..p+7 are "ZEVO". False when there is
// none, when the image is too short for the window or the sunxi offset lies outside.
bool find_image_header(const uint8_t* image, size_t len, size_t* pos);
inline bool find_image_header(const std::vector<uint8_t>& image, size_t* pos)
{
    return find_image_header(image.data(), image.size(), pos);
}

// Locates the signed bytes of `image`. A failure, with its reason, when the image has
// no header or its signed length or IMCP sizes lie beyond the image.
Status locate_signed_region(const uint8_t* image, size_t len, signed_region_t* region);
inline Status locate_signed_region(const std::vector<uint8_t>& image, signed_region_t* region)
{
    return locate_signed_region(image.data(), image.size(), region);
}
