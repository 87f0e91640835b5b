// Names read from inputs (partition names, column headers of a CSV file, ...) that the
// tool turns into the name of one host file in a directory the user chose: such a
// name must not lead out of that directory, nor into a folder below it.
#pragma once

#include <string>

// A name usable as one file directly in a chosen directory: not empty, not "." or
// "..", and no "/", backslash or control character (a byte below 0x20, or DEL).
bool is_safe_file_name(const std::string& name);
