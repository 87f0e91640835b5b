/*
 * Lists each key of config.yaml outside the set the loader reads, with a place text and, through
 * note_unknown_keys, its line, then orders them by line. Sections are visited in the shape the
 * loader accepts. Entries of a list section are checked only when they are maps, and `flash` is
 * checked either as one map or as a list of maps.
 */
#include "image/config_keys.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>

#include "app/terminal_text.h"
#include "image/yaml_value.h"

namespace {

// "in <what> [<name>]" for an entry of a list, or "in <what> <n>" when it has no name.
std::string entry_place(const char* what, const YAML::Node& entry, size_t n)
{
    const YAML::Node name = entry["name"];
    if (name.IsDefined() && name.IsScalar()) return std::string("in ") + what + " [" + shown_text(name.Scalar()) + "]";
    // Places count from 1: the third partition, lacking a scalar name, is "in partition 3".
    return std::string("in ") + what + " " + std::to_string(n + 1);
}

// The entries of a list section, each a map of the keys in `known` (the loader refuses
// an entry of another kind).
void note_entries(const YAML::Node& list, const char* what, const std::vector<const char*>& known,
                  std::vector<unknown_key_t>& notes)
{
    // A missing section or one of another kind adds nothing here; the loader refuses a wrong kind
    // itself.
    if (!list.IsDefined() || !list.IsSequence()) return;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].IsMap()) note_unknown_keys(list[i], known, entry_place(what, list[i], i), notes);
    }
}

}  // namespace

std::vector<unknown_key_t> unknownConfigKeys(const YAML::Node& root)
{
    std::vector<unknown_key_t> notes;
    // A root that is not a map has no keys to check.
    if (!root.IsMap()) return notes;
    note_unknown_keys(root, {"chip", "mtb_version", "diff", "pkey", "otp", "flash", "storages", "kv", "partitions"},
                      "at the top level", notes);
    note_unknown_keys(root["diff"], kDiffParamKeys, "in `diff`", notes);
    note_entries(root["pkey"], "pkey", {"name", "type", "data"}, notes);
    note_entries(root["otp"], "otp", {"name", "type", "data"}, notes);
    const std::vector<const char*> flash_keys = {"sector", "size", "base_address", "run_base_address"};
    const YAML::Node flash = root["flash"];
    if (flash.IsDefined() && flash.IsSequence()) {
        for (size_t i = 0; i < flash.size(); ++i)
            note_unknown_keys(flash[i], flash_keys, "in flash " + std::to_string(i + 1), notes);
    } else {
        note_unknown_keys(flash, flash_keys, "in `flash`", notes);
    }
    note_entries(root["storages"], "storage",
                 {"name", "sector", "block", "size", "base_address", "run_base_address", "hot_plug"}, notes);
    note_entries(root["partitions"], "partition",
                 {"name", "file", "address", "size", "load_addr", "preload_size", "verify", "compress", "update",
                  "car", "key", "digest", "index", "flash"},
                 notes);
    // Stable, so keys on one line keep the order in which the sections were visited.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const unknown_key_t& a, const unknown_key_t& b) { return a.line < b.line; });
    return notes;
}
