// Text read from outside (names in images) on its way to a terminal. A control
// character in it could retitle the terminal, move the cursor or start a line of its
// own in a listing, and an invisible format character could turn the rest of a name
// around (U+202E shows "x\u202egpj.exe" as "xexe.jpg"); such characters are shown
// escaped instead.
#pragma once

#include <string>

// True when `text` holds a control character: a byte below 0x20, DEL, a C1 control
// (U+0080 to U+009F), or a byte that is not part of well-formed UTF-8 (which a
// terminal not reading UTF-8 may take for a C1 control).
bool has_control_characters(const std::string& text);
// True when `text` holds an ASCII control character: a byte below 0x20, or DEL. A line
// handed on to another program (a debugger command, a line of its init file) must hold
// none, as one could end the line or start another; bytes from 0x80 on, file names in
// another encoding among them, are that program's to read.
bool has_ascii_control_characters(const std::string& text);

// `text` as it can be shown, each character standing for itself:
//   - a control character, as above, byte by byte as \xhh;
//   - a Unicode format character (U+200B, U+202E, U+FEFF, ...) or a line or paragraph
//     separator (U+2028, U+2029) as \uhhhh, or \Uhhhhhhhh past U+FFFF;
//   - a backslash as \\, so that a name can't pass for an escaped one;
//   - the rest, UTF-8 included, as it is.
std::string shown_text(const std::string& text);
