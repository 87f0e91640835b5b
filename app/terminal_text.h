// Text read from outside (names in images) on its way to a terminal. A control
// character in it could retitle the terminal, move the cursor or start a line of its
// own in a listing; such bytes are shown escaped instead.
#pragma once

#include <string>

// True when `text` holds a control character: a byte below 0x20, DEL, a C1 control
// (U+0080 to U+009F), or a byte that is not part of well-formed UTF-8 (which a
// terminal not reading UTF-8 may take for a C1 control).
bool has_control_characters(const std::string& text);

// `text` with every such byte written as \xHH; the rest, UTF-8 included, as it is.
std::string shown_text(const std::string& text);
