#include "image/yaml_document.h"

#include <yaml-cpp/yaml.h>

#include <map>

#include "app/terminal_text.h"

namespace {

// A key as the text it is compared by: a scalar as written, every null key alike.
// False for a key that is a list or a map, which no file of the tool's uses.
bool key_text(const YAML::Node& key, std::string& text)
{
    if (key.IsNull()) {
        text = "~";
        return true;
    }
    if (!key.IsScalar()) return false;
    text = key.Scalar();
    return true;
}

struct repeat_t {
    std::string key;
    YAML::Mark first;
    YAML::Mark again;
};

// The first key `map` gives twice, in the order of the file; false when none.
bool repeat_in(const YAML::Node& map, repeat_t& out)
{
    std::map<std::string, YAML::Mark> seen;
    bool found = false;
    for (const auto& pair : map) {
        std::string text;
        if (!key_text(pair.first, text)) continue;
        auto at = seen.emplace(text, pair.first.Mark());
        if (at.second) continue;
        const YAML::Mark again = pair.first.Mark();
        if (!found || again.pos < out.again.pos) out = {text, at.first->second, again};
        found = true;
    }
    return found;
}

// Each list and map of the document once, however many aliases lead to it (an alias
// may even lead back to the list that holds it). Nodes are told apart by where they
// start, and by identity among those that start at one place.
template <typename Visit>
void walk_collections(const YAML::Node& root, Visit visit)
{
    std::vector<YAML::Node> todo{root};
    std::map<int, std::vector<YAML::Node>> done;
    while (!todo.empty()) {
        const YAML::Node node = todo.back();
        todo.pop_back();
        if (!node.IsMap() && !node.IsSequence()) continue;
        std::vector<YAML::Node>& here = done[node.Mark().pos];
        bool again = false;
        for (const YAML::Node& other : here) again = again || other.is(node);
        if (again) continue;
        here.push_back(node);
        visit(node);
        for (const auto& item : node) {
            if (node.IsMap()) {
                todo.push_back(item.first);
                todo.push_back(item.second);
            } else {
                todo.push_back(item);
            }
        }
    }
}

}  // namespace

Status load_yaml_document(const std::string& text, YAML::Node& out)
{
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception& e) {
        return Status::failure(kYamlNotYaml, e.what());
    }
    bool found = false;
    repeat_t first;
    walk_collections(root, [&](const YAML::Node& node) {
        repeat_t repeat;
        if (!node.IsMap() || !repeat_in(node, repeat)) return;
        if (!found || repeat.again.pos < first.again.pos) first = repeat;
        found = true;
    });
    if (found)
        return Status::failure(kYamlRepeatedKey, "line " + std::to_string(first.again.line + 1) + ": the key `" +
                                                  shown_text(first.key) + "` is given twice in one map (first in line " +
                                                  std::to_string(first.first.line + 1) + ")");
    out = root;
    return Status::success();
}

void note_unknown_keys(const YAML::Node& node, const std::vector<const char*>& known, const std::string& place,
                       std::vector<unknown_key_t>& notes)
{
    if (!node.IsDefined() || !node.IsMap()) return;
    for (const auto& pair : node) {
        std::string text;
        if (!key_text(pair.first, text)) text = pair.first.IsSequence() ? "(a list)" : "(a map)";
        bool is_known = false;
        for (const char* name : known) is_known = is_known || text == name;
        if (is_known) continue;
        notes.push_back({pair.first.Mark().line + 1, "unknown key `" + shown_text(text) + "` " + place + ", ignored."});
    }
}
