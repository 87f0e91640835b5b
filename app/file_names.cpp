#include "app/file_names.h"

bool is_safe_file_name(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '\\' || c == '/') return false;
    }
    return true;
}
