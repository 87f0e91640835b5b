// The configuration files the tool reads (config.yaml and diff configuration files) as
// YAML documents: parsed whole, refused when a map repeats a key, and their keys held
// against the keys the tool knows.
#pragma once

#include <string>
#include <vector>

#include "app/status.h"

namespace YAML {
class Node;
}

// Result codes of load_yaml_document besides 0.
constexpr int kYamlNotYaml = -1;       // the text is no YAML document
constexpr int kYamlRepeatedKey = -2;  // a map gives a key twice

// The document of `text`. A map that gives one key twice is refused: yaml-cpp answers
// the first, other readers the last, so the file means different things to different
// tools. The reason names the key and both of its lines; a text that is no YAML gives
// yaml-cpp's own reason. Every map is looked at, inside lists and keys too, and a node
// that aliases reach from several places once.
Status load_yaml_document(const std::string& text, YAML::Node& out);

// A key of a map that is not among the keys its reader knows.
struct unknown_key_t {
    int line;          // counted from 1
    std::string text;  // "unknown key `<key>` <place>, ignored.", the key shown as it can be printed
};

// Appends each key of the map `node` that is not in `known`, in the order of the map;
// nothing when `node` is no map.
void note_unknown_keys(const YAML::Node& node, const std::vector<const char*>& known, const std::string& place,
                       std::vector<unknown_key_t>& notes);
