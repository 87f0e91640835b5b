/*
 * Converts scalar values of parsed YAML maps into unsigned and signed integers, truth values and
 * text. Each getYamlValue goes through scalar_of, which answers false for a missing or null key
 * and throws YamlValueError for a list or map. The integer reads then pass the text to
 * parse_magnitude and a range check, and not_a throws for anything that does not convert.
 * readDiffParam fills diff_param_t with these reads and counts the keys it found.
 */
#include "image/yaml_value.h"

#include <yaml-cpp/yaml.h>

#include <limits>

#include "diffengine/diff_generate.h"

// The scalar text of `key`, or false when it is not there.
static bool scalar_of(const YAML::Node& node, const std::string& key, std::string& text)
{
    if (!node.IsDefined() || !node.IsMap()) return false;
    const YAML::Node value = node[key];
    if (!value.IsDefined() || value.IsNull()) return false;
    if (!value.IsScalar()) throw YamlValueError("`" + key + "` must be a single value");
    text = value.Scalar();
    return true;
}

[[noreturn]] static void not_a(const std::string& key, const std::string& text, const char* what)
{
    throw YamlValueError("`" + key + "`: \"" + text + "\" is not " + what);
}

// Unsigned magnitude with the base taken from the prefix; false on any stray character
// or a value beyond 64 bits.
static bool parse_magnitude(const std::string& digits, uint64_t& value)
{
    unsigned base = 10;
    size_t at = 0;
    // "0x" needs at least one more character; "0x" alone is treated as octal and fails on the 'x',
    // while a lone "0" stays decimal and gives 0.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        at = 2;
    } else if (digits.size() > 1 && digits[0] == '0') {
        base = 8;
        at = 1;
    }
    // Empty text fails here, as does any prefix with no digits after it.
    if (at >= digits.size()) return false;
    value = 0;
    for (; at < digits.size(); ++at) {
        char c = digits[at];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        // A digit must be below the base, so "08" fails as octal. The bound keeps value * base + d
        // within 64 bits: in base 10, value must not exceed (max − d) / 10.
        if (d >= base || value > (std::numeric_limits<uint64_t>::max() - d) / base) return false;
        value = value * base + d;
    }
    return true;
}

template <typename T>
static bool get_unsigned(const YAML::Node& node, const std::string& key, T& out)
{
    std::string text;
    if (!scalar_of(node, key, text)) return false;
    uint64_t value;
    // No sign is accepted, and a value above the type's maximum throws: "0x100000000" into a
    // uint32_t, for example.
    if (!parse_magnitude(text, value) || value > std::numeric_limits<T>::max()) not_a(key, text, "an unsigned number of its size");
    out = static_cast<T>(value);
    return true;
}

bool getYamlValue(const YAML::Node& node, const std::string& key, uint32_t& out)
{
    return get_unsigned(node, key, out);
}

bool getYamlValue(const YAML::Node& node, const std::string& key, uint64_t& out)
{
    return get_unsigned(node, key, out);
}

bool getYamlValue(const YAML::Node& node, const std::string& key, int& out)
{
    std::string text;
    if (!scalar_of(node, key, text)) return false;
    bool negative = !text.empty() && text[0] == '-';
    uint64_t value;
    // A negative number may reach one beyond INT_MAX, so "-2147483648" fits; negating through
    // int64_t keeps that case within range.
    uint64_t limit = negative ? uint64_t{1} + std::numeric_limits<int>::max() : std::numeric_limits<int>::max();
    if (!parse_magnitude(negative ? text.substr(1) : text, value) || value > limit) not_a(key, text, "a number");
    out = negative ? static_cast<int>(-static_cast<int64_t>(value)) : static_cast<int>(value);
    return true;
}

bool getYamlValue(const YAML::Node& node, const std::string& key, bool& out)
{
    // Only these exact spellings are matched, so a mixed form such as "tRuE" throws.
    static const char* const yes[] = {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
    static const char* const no[] = {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};
    std::string text;
    if (!scalar_of(node, key, text)) return false;
    for (const char* word : yes) {
        if (text == word) {
            out = true;
            return true;
        }
    }
    for (const char* word : no) {
        if (text == word) {
            out = false;
            return true;
        }
    }
    not_a(key, text, "a truth value");
}

bool getYamlValue(const YAML::Node& node, const std::string& key, std::string& out)
{
    return scalar_of(node, key, out);
}

// The keys readDiffParam reads.
const std::vector<const char*> kDiffParamKeys = {"ram_buf", "flash_buf", "flash_sector", "diff_mode",
                                                "double_control"};

int readDiffParam(const YAML::Node& node, diff_param_t& out)
{
    if (!node.IsDefined() || !node.IsMap()) return kNoDiffMap;
    // Each bool result adds 1 for a key that was present.
    int present = getYamlValue(node, "ram_buf", out.ram_buf);
    present += getYamlValue(node, "flash_buf", out.flash_buf);
    present += getYamlValue(node, "flash_sector", out.flash_sector);
    if (getYamlValue(node, "diff_mode", out.diff_mode)) {
        ++present;
        // diff_mode has already been written to out when its check throws.
        if (!diff_mode_is_valid(out.diff_mode))
            throw YamlValueError("`diff_mode`: \"" + out.diff_mode + "\" must be 1 to " +
                                 std::to_string(kDiffModeDigits) + " binary digits, one per mode");
    }
    present += getYamlValue(node, "double_control", out.double_control);
    return present;
}
