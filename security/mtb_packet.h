// The bounded serialiser of the version 1 and 2 manifest tables: every field is
// appended with its width, little-endian, and a field that does not fit names itself.
#pragma once

#include <cstdint>

#include "security/mtb_v1v2.h"

// A bounded packet: `size` bytes at `buf`, `len` of them used.
struct buf_info_t {
    uint8_t* buf;
    uint32_t size;
    uint32_t len;
};

// Appends one field: `kind` 1 or less copies `width` bytes of `source`; a larger kind
// stores the 16-, 32- or 64-bit integer at `source` in `width` 2, 4 or 8 bytes (of a
// 64-bit value the low 32 bits). 0, or -1 when it does not fit or the width is wrong.
int packet_field(const void* source, uint32_t width, int kind, buf_info_t* packet);

// Appends the boot MTB, then the image MTB (lines naming the failing field, its
// record and the table on failure).
int packet_mtb(const process_form_t* form, buf_info_t* packet);

// The bytes a signature covers before the image digest: the boot MTB's head and image
// entry, or an image section up to its version text. True with 48 bytes appended.
bool packet_bmtb_signed_part(const process_form_t* form, buf_info_t* packet);
bool packet_img_signed_part(const img_t* img, buf_info_t* packet);
