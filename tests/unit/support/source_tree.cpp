#include "unit/support/source_tree.h"

#include <filesystem>

std::string source_path(const std::string& relative)
{
    // This file is tests/unit/support/source_tree.cpp in the repository.
    const std::filesystem::path root =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
    return (root / relative).string();
}
