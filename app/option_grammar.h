// Declarative command-line grammar shared by every command but help, version and ext4.
//
// A command declares its grammar as data (options, positional values, groups,
// sequences and one-of choices) bound to its own variables, then parses its
// arguments. Parsing never stops at an error: every error is reported in the
// result and the variables hold whatever was parsed (a command acts on none of it,
// see app/command_shape.h). An argument that is in conflict, blocked or repeated is
// treated as not given.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace opt {

struct Node;
using NodePtr = std::shared_ptr<Node>;

// An option: one or more names ("-i", "--import"), optionally followed by
// values. Values are required once the option is given; a fixed value matches a
// non-empty argument that is not a declared option name (so it may begin with "-"),
// a value of the one-or-more list only one that does not begin with "-" either.
// Misuse while declaring (no name, a value after the one-or-more list) throws
// std::logic_error.
class Option {
public:
    explicit Option(std::vector<std::string> names);

    Option& set(bool& flag);                                            // true when given
    Option& value(const std::string& label, std::string& target);       // one more fixed value
    Option& values(const std::string& label, std::vector<std::string>& target);  // one or more, last
    Option& doc(const std::string& text);
    Option& required(bool yes = true);                                  // within its group

    operator NodePtr() const { return node_; }

private:
    NodePtr node_;
};

inline Option option(std::vector<std::string> names) { return Option(std::move(names)); }

// A positional value, always required: the first unfilled one in grammar order that the choices and
// sequences still allow takes the next argument that does not look like an option
// ("-" alone does not). A value with a doc string is listed in the manual page's OPTIONS.
NodePtr value(const std::string& label, std::string& target, const std::string& doc = "");

// Containers. A group or sequence is required when a member is required; a doc string
// heads the container's entries in the manual page.
// Members may come in any order.
NodePtr group(std::vector<NodePtr> members, const std::string& doc = "");
// Members must come in order: a member given while an earlier required member is
// still missing is blocked.
NodePtr sequence(std::vector<NodePtr> members, const std::string& doc = "");
// Exactly one alternative may be used; arguments from two different alternatives are
// all in conflict (earlier and later ones alike). A choice is required when every
// alternative holds something required.
NodePtr one_of(std::vector<NodePtr> alternatives, const std::string& doc = "");

enum class ErrorKind { Unknown, MissingValue, MissingRequired, Conflict, Repeated, Blocked };

// An argument that begins with "-" and is no option name is an unknown option. When
// a required part is missing and an unknown option is close to one of its names
// ("-oo" for "-o"), the missing part points at it, and the arguments after it that
// the part's values would have taken are not reported on their own.
struct ParseError {
    ErrorKind kind;
    int arg_index;       // index into argv (or args); for MissingRequired the unknown
                         // option that was probably meant for it, else -1
    std::string what;    // the argument; for MissingValue the value's label; for
                         // MissingRequired the missing part as the synopsis shows it
    std::string before;  // for Blocked: the part that must come first, as the synopsis shows it
};

struct ParseResult {
    std::vector<ParseError> errors;
    bool ok() const { return errors.empty(); }
    explicit operator bool() const { return ok(); }
};

// Parses argv[first..argc-1] against the grammar. Bound variables are reset to
// false/empty first, then receive what was accepted, in argument order (so values
// that share one variable end with the last accepted one).
ParseResult parse(const NodePtr& grammar, int argc, char** argv, int first = 1);
// The same for arguments without the program name; error indices count from args[0].
ParseResult parse(const NodePtr& grammar, const std::vector<std::string>& args);

// "SYNOPSIS" and "OPTIONS" sections, with labels and doc strings in grammar order.
std::string make_man_page(const NodePtr& grammar, const std::string& program);
// One-line usage synopsis.
std::string make_usage(const NodePtr& grammar, const std::string& program);

// One line that names what was not understood and why, for the user who mistyped it:
// "diff: unknown option \"-0\"; missing <newFile> after -i", or with a missing part
// "combine: unknown option \"-oo\", did you mean the missing -o <output file>?".
// `args` are the arguments the error indices count in, the program name first.
std::string error_line(const ParseResult& result, const std::vector<std::string>& args);

// Parses and, on any error, prints the error line and the manual page to standard
// output under argv[0]; the first step of run_command (app/command_shape.h).
ParseResult parse_or_print_man(const NodePtr& grammar, int argc, char** argv);

}  // namespace opt
