// Reading the debugger's machine-interface replies: the C-string fields of its
// records, the value a "print" shows, the message of an error record and the reason
// of a stop record. Replies are outside text: every read is bounded and a reply
// that does not have the expected shape is reported as such, never guessed at.
#pragma once

#include <cstdint>
#include <string>

// The C-string that starts at text[pos] (a double quote), unescaped into `out`;
// `end` receives the position after its closing quote. False when it does not
// start there or is not closed.
bool mi_c_string(const std::string& text, size_t pos, std::string& out, size_t* end = nullptr);

// The value of the first console record "~\"$N = ...\"" of a reply: the number after
// the first "0x" of the value text (hexadecimal), else the value text as a signed
// decimal. False when the reply holds no such record or the number does not fit
// 64 signed bits.
bool mi_print_value(const std::string& reply, int64_t* value);

// The text of the field `name="..."` of one record line; empty when there is none.
std::string mi_field(const std::string& line, const std::string& name);

// True for a result record of the given class ("^done", "^error", ...): the class
// and then the end of the line or a comma.
bool mi_is_result(const std::string& line, const char* result_class);

// The message of an "^error" record; its raw text when it carries no msg field.
std::string mi_error_message(const std::string& line);
