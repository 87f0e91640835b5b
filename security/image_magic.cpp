/*
 * Accepts an image only if the magic follows its first four bytes.
 */
#include "security/image_magic.h"

#include "app/byte_cursor.h"

bool CheckImageMagic(const std::vector<uint8_t>& image)
{
    ByteCursor in(image);
    return in.seek(4) && in.expect("ZEVO", 4);
}
