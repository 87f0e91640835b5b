// Built-in keys and passwords are settings, never literals in the code. Each one is a
// file in the settings directory, which ships beside the executable ("settings/")
// holding the development defaults. FWTOOL_SETTINGS_DIR names another directory, and
// FWTOOL_<NAME>_FILE (the name upper-cased, '-' and '.' as '_') another file for one
// setting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The whole file of a setting, read as a key file is (app/key_file.h); false, with a
// red message naming the setting (or the bound), when it cannot be read.
bool read_setting(const std::string& name, std::vector<uint8_t>& out);
// Where read_setting looks for `name`.
std::string setting_path(const std::string& name);
