#include "security/image_magic.h"

#include <cstring>

bool CheckImageMagic(const std::vector<uint8_t>& image)
{
    return image.size() >= 8 && memcmp(image.data() + 4, "ZEVO", 4) == 0;
}
