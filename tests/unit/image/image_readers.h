// Readers of the package's image formats written here, independently of the code
// under test: the IMCP stream decoded by liblzo2 itself, and the signed region and
// XBSR block of a signed image.
#pragma once

#include <gtest/gtest.h>
#include <lzo/lzo1z.h>
#include <lzo/lzoconf.h>

#include <cstring>

#include "unit/support/bytes.h"

// The uncompressed image of an IMCP image.
inline Bytes lzo_decode(const Bytes& imcp)
{
    EXPECT_EQ(lzo_init(), LZO_E_OK);
    uint32_t plain_len = le32(imcp, 12);
    Bytes out(plain_len + plain_len / 16 + 67);
    lzo_uint produced = out.size();
    EXPECT_EQ(lzo1z_decompress_safe(imcp.data() + 20, le32(imcp, 16), out.data(), &produced, nullptr), LZO_E_OK);
    out.resize(produced);
    return out;
}

// An XBSR-signed image as read by the test itself.
struct Signed {
    Bytes region;  // the signed bytes
    int digest_type = 0;
    int signature_type = 0;
    Bytes digest;
    Bytes signature;
};

// Reads the signed region (behind a ZEVO header at 0, or a whole IMCP image) and the
// block behind it, whose signature fills the rest of the image.
inline bool read_signed(const Bytes& image, size_t digest_len, Signed* out)
{
    size_t start, length;
    if (image.size() >= 20 && memcmp(image.data(), "IMCP", 4) == 0) {
        start = 0;
        length = 20 + le32(image, 16);
    } else {
        if (image.size() < 12 || memcmp(image.data() + 4, "ZEVO", 4) != 0) return false;
        start = 12;
        length = le32(image, 8);
    }
    size_t block = start + length;
    if (block + 8 + digest_len > image.size() || memcmp(image.data() + block, "XBSR", 4) != 0) return false;
    out->region.assign(image.begin() + static_cast<long>(start), image.begin() + static_cast<long>(block));
    out->digest_type = image[block + 4];
    out->signature_type = image[block + 5];
    out->digest.assign(image.begin() + static_cast<long>(block + 8),
                       image.begin() + static_cast<long>(block + 8 + digest_len));
    out->signature.assign(image.begin() + static_cast<long>(block + 8 + digest_len), image.end());
    return image[block + 6] == 0 && image[block + 7] == 0;
}
