// How the sigx command tells a public key it is to sign from an image: by the text of
// the input file.
#pragma once

#include <cstddef>
#include <cstdint>

// True when the text of the `len` bytes, up to the first zero byte, holds the PEM begin
// marker of a public key and, behind it, the matching end marker.
bool is_public_key_file(const uint8_t* data, size_t len);
