#include "app/option_grammar.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

#include "app/terminal_text.h"

namespace opt {

struct Node {
    enum class Kind { Option, Value, Group, Sequence, OneOf };
    struct Slot {
        std::string label;
        std::string* target;
    };

    explicit Node(Kind k) : kind(k) {}

    Kind kind;
    std::vector<std::string> names;            // an option's names
    bool* flag = nullptr;                      // an option's truth value
    std::vector<Slot> slots;                   // an option's fixed values, or the positional value
    std::string list_label;                    // an option's trailing one-or-more values
    std::vector<std::string>* list = nullptr;
    bool required = false;                     // options and values; containers derive theirs
    std::string doc;
    std::vector<NodePtr> members;              // group, sequence and one_of
};

namespace {

using Kind = Node::Kind;

const char* const kIndent = "        ";
const char* const kDocIndent = "                ";

// "-x", "--name", "-0": what a user types as an option. "-" alone is a value.
bool looks_like_option(const std::string& arg)
{
    return arg.size() > 1 && arg[0] == '-';
}

// Edits (insertions, deletions, substitutions) that turn one text into the other.
size_t edit_distance(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A mistyped option name: one edit away ("-oo" for "-o", "-q" for "-e"), two for
// longer names, or a name of two letters or more cut short or run on ("--out" for
// "--output").
bool close_to(const std::string& typed, const std::string& name)
{
    const size_t longer = std::max(typed.size(), name.size());
    const size_t shorter = std::min(typed.size(), name.size());
    const size_t dashes = typed.find_first_not_of('-');
    const bool cut = typed.compare(0, shorter, name, 0, shorter) == 0 && dashes != std::string::npos &&
                     shorter >= dashes + 2;
    return cut || edit_distance(typed, name) <= (longer > 4 ? 2u : 1u);
}

bool is_required(const Node& n)
{
    auto required = [](const NodePtr& m) { return is_required(*m); };
    switch (n.kind) {
    case Kind::Group:
    case Kind::Sequence:
        return std::any_of(n.members.begin(), n.members.end(), required);
    case Kind::OneOf:
        return !n.members.empty() && std::all_of(n.members.begin(), n.members.end(), required);
    default:
        return n.required;
    }
}

NodePtr container(Kind kind, std::vector<NodePtr> members, const std::string& doc)
{
    auto node = std::make_shared<Node>(kind);
    node->members = std::move(members);
    node->doc = doc;
    return node;
}

// Joins the non-empty parts.
std::string join(const std::vector<std::string>& parts, const std::string& separator)
{
    std::string text;
    for (const std::string& part : parts) {
        if (!part.empty()) text += (text.empty() ? "" : separator) + part;
    }
    return text;
}

// An option's or value's own labels: "<password>", "<sn> <urlstring>", "<input file>...".
std::string value_labels(const Node& n)
{
    std::vector<std::string> parts;
    for (const Node::Slot& slot : n.slots) parts.push_back("<" + slot.label + ">");
    if (n.list) parts.push_back("<" + n.list_label + ">...");
    return join(parts, " ");
}

// The synopsis of a node: optional options and values in [ ], alternatives in ( ) or,
// when the whole choice is optional, in [ ]. Groups and sequences need no brackets of
// their own: one without a required member shows every member optional already. Bare
// parameters (the root, an alternative) carry no brackets either.
std::string synopsis(const Node& n, bool bare)
{
    std::vector<std::string> parts;
    for (const NodePtr& m : n.members) parts.push_back(synopsis(*m, n.kind == Kind::OneOf));
    switch (n.kind) {
    case Kind::OneOf:
        return is_required(n) ? "(" + join(parts, " | ") + ")" : "[" + join(parts, " | ") + "]";
    case Kind::Group:
    case Kind::Sequence:
        return join(parts, " ");
    default: {
        const std::string text = join({n.names.empty() ? "" : n.names.front(), value_labels(n)}, " ");
        return bare || n.required ? text : "[" + text + "]";
    }
    }
}

void append_indented(std::string& out, const std::string& text, const char* indent)
{
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        out += indent + text.substr(start, end - start) + "\n";
        if (end == std::string::npos) return;
        start = end + 1;
    }
}

// The OPTIONS entries in grammar order: every option, every value with a doc string;
// a container's doc string heads its members' entries.
void list_options(const Node& n, std::string& out)
{
    if (n.kind == Kind::Option || (n.kind == Kind::Value && !n.doc.empty())) {
        append_indented(out, join({join(n.names, ", "), value_labels(n)}, " "), kIndent);
        if (!n.doc.empty()) append_indented(out, n.doc, kDocIndent);
        return;
    }
    if (!n.doc.empty()) append_indented(out, n.doc, kIndent);
    for (const NodePtr& m : n.members) list_options(*m, out);
}

// One member of a container, by its position there.
struct Step {
    const Node* container;
    size_t member;
    bool operator==(const Step& other) const
    {
        return container == other.container && member == other.member;
    }
};

// An option or positional value with the containers that lead to it from the root.
struct Param {
    const Node* node;
    std::vector<Step> path;
};

// Every option name inside a node.
void option_names(const Node& n, std::vector<std::string>& names)
{
    names.insert(names.end(), n.names.begin(), n.names.end());
    for (const NodePtr& m : n.members) option_names(*m, names);
}

// One argument (with the values it took) that selected a parameter.
struct Accepted {
    size_t param;
    int arg;
    std::vector<std::string> taken;
};

class Parser {
public:
    Parser(const Node& root, const std::vector<std::string>& args) : root_(root), args_(args)
    {
        std::vector<Step> path;
        collect(root, path);
    }

    ParseResult run()
    {
        reset_targets();
        for (size_t i = 0; i < args_.size();) {
            const size_t p = pick_option(args_[i]);
            if (p < params_.size()) {
                i = take_option(p, i);
            } else {
                take_positional(i++);
            }
        }
        drop_conflicts();
        if (root_.kind == Kind::Option || root_.kind == Kind::Value) {
            if (root_.required && accepted_.empty()) missing(root_);
        } else {
            check_required(root_);
        }
        pair_mistyped_options();
        write_targets();
        return result_;
    }

private:
    void collect(const Node& n, std::vector<Step>& path)
    {
        if (n.kind == Kind::Option || n.kind == Kind::Value) params_.push_back({&n, path});
        for (size_t i = 0; i < n.members.size(); ++i) {
            path.push_back({&n, i});
            collect(*n.members[i], path);
            path.pop_back();
        }
    }

    void error(ErrorKind kind, size_t arg, const std::string& what, const std::string& before = "")
    {
        result_.errors.push_back({kind, static_cast<int>(arg), what, before});
    }

    void missing(const Node& n)
    {
        missing_.push_back({result_.errors.size(), &n});
        result_.errors.push_back({ErrorKind::MissingRequired, -1, synopsis(n, true), ""});
    }

    bool is_option_name(const std::string& arg) const
    {
        return std::any_of(params_.begin(), params_.end(), [&](const Param& p) {
            const std::vector<std::string>& names = p.node->names;
            return std::find(names.begin(), names.end(), arg) != names.end();
        });
    }

    bool is_value_text(const std::string& arg) const { return !arg.empty() && !is_option_name(arg); }

    // A member is touched when an accepted argument lies inside it.
    bool touched(const Step& member) const
    {
        return std::any_of(accepted_.begin(), accepted_.end(), [&](const Accepted& a) {
            const std::vector<Step>& path = params_[a.param].path;
            return std::find(path.begin(), path.end(), member) != path.end();
        });
    }

    bool given(size_t p) const
    {
        return std::any_of(accepted_.begin(), accepted_.end(),
                           [&](const Accepted& a) { return a.param == p; });
    }

    // Inside an alternative of a choice while another alternative of it is in use.
    bool excluded_by_choice(size_t p) const
    {
        for (const Step& step : params_[p].path) {
            if (step.container->kind != Kind::OneOf || touched(step)) continue;
            for (size_t j = 0; j < step.container->members.size(); ++j) {
                if (touched({step.container, j})) return true;
            }
        }
        return false;
    }

    // The earlier required member of a sequence that has not been matched yet, which
    // the parameter must wait for; null when nothing holds it back.
    const Node* waited_for(size_t p) const
    {
        for (const Step& step : params_[p].path) {
            if (step.container->kind != Kind::Sequence) continue;
            for (size_t k = 0; k < step.member; ++k) {
                const Node& earlier = *step.container->members[k];
                if (is_required(earlier) && !touched({step.container, k})) return &earlier;
            }
        }
        return nullptr;
    }

    bool blocked(size_t p) const { return waited_for(p) != nullptr; }

    // The option an argument names; with several of that name, the first one that
    // is free to take it. params_.size() when the argument is no option name.
    size_t pick_option(const std::string& arg) const
    {
        size_t best = params_.size();
        int best_rank = 3;
        for (size_t p = 0; p < params_.size(); ++p) {
            const std::vector<std::string>& names = params_[p].node->names;
            if (std::find(names.begin(), names.end(), arg) == names.end()) continue;
            const int rank = excluded_by_choice(p) || blocked(p) ? 2 : given(p) ? 1 : 0;
            if (rank < best_rank) {
                best = p;
                best_rank = rank;
            }
        }
        return best;
    }

    // Takes the option at args_[index] and its values; returns the next argument's index.
    // A repeated or blocked option still takes its values so they do not turn into
    // unknown arguments.
    size_t take_option(size_t p, size_t index)
    {
        const Node& n = *params_[p].node;
        const bool repeated = given(p);
        const Node* waits = repeated ? nullptr : waited_for(p);
        const bool is_blocked = waits != nullptr;
        Accepted accepted{p, static_cast<int>(index), {}};
        size_t next = index + 1;
        // A fixed value takes what follows as the option's own, as a password may begin
        // with "-"; a list stops at anything that looks like an option, so that a
        // mistyped one is named rather than taken as one more value.
        for (const Node::Slot& slot : n.slots) {
            if (next < args_.size() && is_value_text(args_[next])) {
                accepted.taken.push_back(args_[next++]);
            } else if (!repeated && !is_blocked) {
                error(ErrorKind::MissingValue, index, slot.label);
            }
        }
        if (n.list) {
            const size_t first = next;
            while (next < args_.size() && is_value_text(args_[next]) && !looks_like_option(args_[next]))
                accepted.taken.push_back(args_[next++]);
            if (next == first && !repeated && !is_blocked) error(ErrorKind::MissingValue, index, n.list_label);
        }
        if (repeated) {
            error(ErrorKind::Repeated, index, args_[index]);
        } else if (is_blocked) {
            error(ErrorKind::Blocked, index, args_[index], synopsis(*waits, true));
        } else {
            accepted_.push_back(std::move(accepted));
        }
        return next;
    }

    // An unknown option never fills a positional value: "ihex -q in out" names "-q".
    void take_positional(size_t index)
    {
        const std::string& arg = args_[index];
        for (size_t p = 0; !arg.empty() && !looks_like_option(arg) && p < params_.size(); ++p) {
            if (params_[p].node->kind == Kind::Value && !given(p) && !excluded_by_choice(p) && !blocked(p)) {
                accepted_.push_back({p, static_cast<int>(index), {arg}});
                return;
            }
        }
        error(ErrorKind::Unknown, index, arg);
    }

    // Arguments from two or more alternatives of one choice all lose, at every level.
    void drop_conflicts()
    {
        std::map<const Node*, std::set<size_t>> used;
        for (const Accepted& a : accepted_) {
            for (const Step& step : params_[a.param].path) {
                if (step.container->kind == Kind::OneOf) used[step.container].insert(step.member);
            }
        }
        std::vector<Accepted> kept;
        for (Accepted& a : accepted_) {
            const std::vector<Step>& path = params_[a.param].path;
            const bool conflict = std::any_of(path.begin(), path.end(), [&](const Step& step) {
                return step.container->kind == Kind::OneOf && used[step.container].size() > 1;
            });
            if (conflict) {
                error(ErrorKind::Conflict, static_cast<size_t>(a.arg), args_[static_cast<size_t>(a.arg)]);
            } else {
                kept.push_back(std::move(a));
            }
        }
        accepted_ = std::move(kept);
    }

    // n is active: every required member that nothing was given for is missing.
    void check_required(const Node& n)
    {
        bool any_touched = false;
        for (size_t i = 0; i < n.members.size(); ++i) {
            const Node& member = *n.members[i];
            if (touched({&n, i})) {
                any_touched = true;
                check_required(member);
            } else if (n.kind != Kind::OneOf && is_required(member)) {
                missing(member);
            }
        }
        if (n.kind == Kind::OneOf && !any_touched && is_required(n)) missing(n);
    }

    // A required part that is missing while an unknown option close to one of its
    // names was given was most likely mistyped: the two are reported as one. When the
    // part is one option, the unknown arguments right after the mistyped name are its
    // values, not further surprises.
    void pair_mistyped_options()
    {
        std::vector<ParseError>& errors = result_.errors;
        std::set<int> unknown_values;  // where an unknown argument that is no option name stands
        for (const ParseError& e : errors) {
            if (e.kind == ErrorKind::Unknown && !e.what.empty() && !looks_like_option(e.what))
                unknown_values.insert(e.arg_index);
        }
        std::set<int> paired, taken;
        for (const auto& missing : missing_) {
            std::vector<std::string> names;
            option_names(*missing.second, names);
            const auto mistyped = std::find_if(errors.begin(), errors.end(), [&](const ParseError& e) {
                return e.kind == ErrorKind::Unknown && looks_like_option(e.what) && !paired.count(e.arg_index) &&
                       std::any_of(names.begin(), names.end(),
                                   [&](const std::string& name) { return close_to(e.what, name); });
            });
            if (mistyped == errors.end()) continue;
            const int at = mistyped->arg_index;
            paired.insert(at);
            errors[missing.first].arg_index = at;
            const Node& part = *missing.second;
            if (part.kind != Kind::Option || part.list) continue;
            for (int k = 1; k <= static_cast<int>(part.slots.size()) && unknown_values.count(at + k); ++k)
                taken.insert(at + k);
        }
        errors.erase(std::remove_if(errors.begin(), errors.end(),
                                    [&](const ParseError& e) {
                                        return e.kind == ErrorKind::Unknown && taken.count(e.arg_index);
                                    }),
                     errors.end());
    }

    void reset_targets() const
    {
        for (const Param& p : params_) {
            if (p.node->flag) *p.node->flag = false;
            for (const Node::Slot& slot : p.node->slots) slot.target->clear();
            if (p.node->list) p.node->list->clear();
        }
    }

    void write_targets() const
    {
        for (const Accepted& a : accepted_) {
            const Node& n = *params_[a.param].node;
            if (n.flag) *n.flag = true;
            size_t k = 0;
            for (; k < n.slots.size() && k < a.taken.size(); ++k) *n.slots[k].target = a.taken[k];
            if (n.list) n.list->assign(a.taken.begin() + static_cast<std::ptrdiff_t>(k), a.taken.end());
        }
    }

    const Node& root_;
    const std::vector<std::string>& args_;
    std::vector<Param> params_;
    std::vector<Accepted> accepted_;
    std::vector<std::pair<size_t, const Node*>> missing_;  // MissingRequired errors by position, with their part
    ParseResult result_;
};

}  // namespace

Option::Option(std::vector<std::string> names) : node_(std::make_shared<Node>(Kind::Option))
{
    if (names.empty()) throw std::logic_error("an option needs a name");
    node_->names = std::move(names);
}

Option& Option::set(bool& flag)
{
    node_->flag = &flag;
    return *this;
}

Option& Option::value(const std::string& label, std::string& target)
{
    if (node_->list) throw std::logic_error(node_->names.front() + ": fixed value after the value list");
    node_->slots.push_back({label, &target});
    return *this;
}

Option& Option::values(const std::string& label, std::vector<std::string>& target)
{
    if (node_->list) throw std::logic_error(node_->names.front() + ": second value list");
    node_->list_label = label;
    node_->list = &target;
    return *this;
}

Option& Option::doc(const std::string& text)
{
    node_->doc = text;
    return *this;
}

Option& Option::required(bool yes)
{
    node_->required = yes;
    return *this;
}

NodePtr value(const std::string& label, std::string& target, const std::string& doc)
{
    auto node = std::make_shared<Node>(Kind::Value);
    node->slots.push_back({label, &target});
    node->doc = doc;
    node->required = true;
    return node;
}

NodePtr group(std::vector<NodePtr> members, const std::string& doc)
{
    return container(Kind::Group, std::move(members), doc);
}

NodePtr sequence(std::vector<NodePtr> members, const std::string& doc)
{
    return container(Kind::Sequence, std::move(members), doc);
}

NodePtr one_of(std::vector<NodePtr> alternatives, const std::string& doc)
{
    return container(Kind::OneOf, std::move(alternatives), doc);
}

ParseResult parse(const NodePtr& grammar, const std::vector<std::string>& args)
{
    return Parser(*grammar, args).run();
}

ParseResult parse(const NodePtr& grammar, int argc, char** argv, int first)
{
    std::vector<std::string> args;
    for (int i = first; i < argc; ++i) args.emplace_back(argv[i]);
    ParseResult result = parse(grammar, args);
    for (ParseError& e : result.errors) {
        if (e.arg_index >= 0) e.arg_index += first;
    }
    return result;
}

std::string make_usage(const NodePtr& grammar, const std::string& program)
{
    const std::string body = synopsis(*grammar, true);
    return body.empty() ? program : program + " " + body;
}

std::string make_man_page(const NodePtr& grammar, const std::string& program)
{
    std::string page = "SYNOPSIS\n" + std::string(kIndent) + make_usage(grammar, program) + "\n";
    std::string options;
    list_options(*grammar, options);
    if (!options.empty()) page += "\nOPTIONS\n" + options;
    return page;
}

std::string error_line(const ParseResult& result, const std::vector<std::string>& args)
{
    auto arg = [&args](int index) {
        return shown_text(index >= 0 && static_cast<size_t>(index) < args.size() ? args[index] : "");
    };
    std::vector<std::string> items;
    std::vector<std::string> conflicts;
    size_t conflicts_at = 0;  // the conflict's item stands where its first argument was met
    auto add = [&items](const std::string& item) {
        if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
    };
    // The missing part an unknown option was probably meant for, named with it.
    auto meant_for = [&result](int index) -> const ParseError* {
        for (const ParseError& e : result.errors) {
            if (e.kind == ErrorKind::MissingRequired && e.arg_index == index) return &e;
        }
        return nullptr;
    };
    for (const ParseError& e : result.errors) {
        const std::string given = arg(e.arg_index);
        switch (e.kind) {
        case ErrorKind::Unknown:
            if (given.empty()) {
                add("unexpected empty argument");
            } else if (!looks_like_option(given)) {
                add("unexpected argument \"" + given + "\"");
            } else if (const ParseError* missing = meant_for(e.arg_index)) {
                add("unknown option \"" + given + "\", did you mean the missing " + missing->what + "?");
            } else {
                add("unknown option \"" + given + "\"");
            }
            break;
        case ErrorKind::MissingValue:
            add("missing <" + e.what + "> after " + given);
            break;
        case ErrorKind::MissingRequired:
            if (e.arg_index < 0) add("missing " + e.what);  // else named with the unknown option
            break;
        case ErrorKind::Repeated:
            add(given + " given more than once");
            break;
        case ErrorKind::Blocked:
            add(given + " must come after " + e.before);
            break;
        case ErrorKind::Conflict:
            if (conflicts.empty()) conflicts_at = items.size();
            conflicts.push_back(given);
            break;
        }
    }
    if (!conflicts.empty()) {
        const std::string last = conflicts.back();
        conflicts.pop_back();
        const std::string listed = conflicts.empty() ? last : join(conflicts, ", ") + " and " + last;
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(conflicts_at), listed + " can't be given together");
    }
    return arg(0) + ": " + join(items, "; ");
}

ParseResult parse_or_print_man(const NodePtr& grammar, int argc, char** argv)
{
    ParseResult result = parse(grammar, argc, argv);
    if (!result.ok()) {
        const std::vector<std::string> args(argv, argv + argc);
        std::fputs((error_line(result, args) + "\n").c_str(), stdout);
        std::fputs(make_man_page(grammar, argc > 0 ? argv[0] : "").c_str(), stdout);
        std::fflush(stdout);
    }
    return result;
}

}  // namespace opt
