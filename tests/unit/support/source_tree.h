// Files of the repository that the unit tests read: the example package, the builders
// of the fuzz corpora.
#pragma once

#include <string>

// `relative` below the repository's root.
std::string source_path(const std::string& relative);
