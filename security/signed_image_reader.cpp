/*
 * Finds the body of an image signed before, inside bytes that come from outside. It reads the
 * header through a bounds-checked cursor and checks the magic. It then checks that the body the
 * header locates starts behind the header and ends within the input.
 */
#include "security/signed_image_reader.h"

#include <cstring>
#include <string>

#include "app/byte_cursor.h"

Status read_signed_image(const uint8_t* data, size_t len, signed_image_view_t* out)
{
    ByteCursor cursor(data, len);
    img_header_t header;
    if (!img_header_read(cursor, &header))
        return Status::failure(kSignedImageMalformed, "the image of " + std::to_string(len) +
                                                          " bytes is shorter than its header");
    if (memcmp(header.magic, "MVRO", 4) != 0)
        return Status::failure(kSignedImageMalformed, "the image has no signed-image header");
    const std::string where = "the body of " + std::to_string(header.image_size) + " bytes at offset " +
                              std::to_string(header.image_offset);
    // After the header the cursor stands at 64, so an offset such as 32 would make the body start
    // inside the header.
    if (header.image_offset < cursor.pos())
        return Status::failure(kSignedImageMalformed, where + " overlaps the header");
    const uint8_t* body = nullptr;
    // The body is taken only when the seek succeeds; take fails when fewer than image_size bytes
    // remain.
    if (cursor.seek(header.image_offset)) body = cursor.take(header.image_size);
    // One ok() check after both steps covers a failed seek and a short body alike.
    if (!cursor.ok())
        return Status::failure(kSignedImageMalformed,
                               where + " lies outside the image of " + std::to_string(len) + " bytes");
    out->header = header;
    out->body = body;
    out->body_len = header.image_size;
    return Status::success();
}
