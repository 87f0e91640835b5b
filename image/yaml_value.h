// Typed reads of config.yaml values (also used for diff configuration files).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "diffengine/diff_param.h"

namespace YAML {
class Node;
}

// A value that is present but does not convert to the type asked for.
class YamlValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// False, `out` unchanged, when `node` is no map or has no such key (or its value is
// null). Otherwise `out` receives the converted value and the result is true; a value
// that does not convert throws YamlValueError naming the key.
//   integers: "0x"/"0X" hexadecimal, a leading "0" octal, else decimal; nothing else
//             may stand before or after the digits; a value out of the type's range
//             does not convert (only int takes a leading "-").
//   bool:     y/n, yes/no, true/false, on/off, in lower case, upper case or capitalised.
//   text:     any scalar as written.
bool getYamlValue(const YAML::Node& node, const std::string& key, bool& out);
bool getYamlValue(const YAML::Node& node, const std::string& key, int& out);
bool getYamlValue(const YAML::Node& node, const std::string& key, uint32_t& out);
bool getYamlValue(const YAML::Node& node, const std::string& key, uint64_t& out);
bool getYamlValue(const YAML::Node& node, const std::string& key, std::string& out);

// The keys of the five diff settings, in the order they are read.
extern const std::vector<const char*> kDiffParamKeys;

// The five diff settings of a map (config.yaml's `diff` map, or a diff configuration
// file's top level): ram_buf, flash_buf, flash_sector (int), diff_mode (text) and
// double_control (int). A missing key keeps `out`'s value; a value that does not
// convert throws YamlValueError. The result is how many of the five keys were
// present (kAllDiffKeys), or kNoDiffMap when `node` is no map.
int readDiffParam(const YAML::Node& node, diff_param_t& out);
