/*
 * Checks that a name taken from input data names exactly one entry directly inside a chosen
 * directory.
 */
#include "app/file_names.h"

#include "app/terminal_text.h"

bool is_safe_file_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           !has_ascii_control_characters(name);
}
