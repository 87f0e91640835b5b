// The options the flash and flashbin commands share, each declared once so that both
// commands spell and document them alike.
#pragma once

#include <string>

#include "app/option_grammar.h"

opt::Option erase_chip_option(bool& given);
opt::Option erase_range_option(bool& given, std::string& start, std::string& end);
opt::Option driver_file_option(std::string& path);
opt::Option toolchain_option(std::string& path);
opt::Option verify_option(bool& given);
opt::Option init_file_option(std::string& path);
opt::Option debug_option(bool& given);
