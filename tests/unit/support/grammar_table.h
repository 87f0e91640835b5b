// Tables of parses: one line gives the arguments and the whole outcome, what the
// grammar's variables received and the errors the parser reported. Used for the
// grammar module's own small grammars and for the commands' real ones.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/option_grammar.h"

namespace grammar_table {

// A parse's variables by name: flags, texts and lists.
struct Filled {
    std::map<std::string, bool> flags;
    std::map<std::string, std::string> texts;
    std::map<std::string, std::vector<std::string>> lists;
};

inline std::string join(const std::vector<std::string>& parts, const char* separator)
{
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
}

inline const char* kind_name(opt::ErrorKind kind)
{
    switch (kind) {
    case opt::ErrorKind::Unknown: return "Unknown";
    case opt::ErrorKind::MissingValue: return "MissingValue";
    case opt::ErrorKind::MissingRequired: return "MissingRequired";
    case opt::ErrorKind::Conflict: return "Conflict";
    case opt::ErrorKind::Repeated: return "Repeated";
    case opt::ErrorKind::Blocked: return "Blocked";
    }
    return "?";
}

// "<flags set> <name=text ...> <name=[list]> <Error(what)@index ...>": the flags that
// are set, the texts and lists that are not empty, each part sorted by name, then the
// errors in the parser's order.
inline std::string outcome(const opt::ParseResult& result, const Filled& filled)
{
    std::vector<std::string> parts;
    for (const auto& flag : filled.flags) {
        if (flag.second) parts.push_back(flag.first);
    }
    for (const auto& text : filled.texts) {
        if (!text.second.empty()) parts.push_back(text.first + "=" + text.second);
    }
    for (const auto& list : filled.lists) {
        if (!list.second.empty()) parts.push_back(list.first + "=[" + join(list.second, ",") + "]");
    }
    for (const opt::ParseError& e : result.errors) {
        std::string error = std::string(kind_name(e.kind)) + "(" + e.what + ")";
        if (e.arg_index >= 0) error += "@" + std::to_string(e.arg_index);
        parts.push_back(error);
    }
    return join(parts, " ");
}

struct Case {
    std::vector<std::string> args;
    std::string expect;
};

// Parses each case into a fresh arguments record and compares the outcome.
template <class Args>
void check(opt::NodePtr (*grammar)(Args&), Filled (*filled)(const Args&), const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        Args args;
        const opt::ParseResult result = opt::parse(grammar(args), c.args);
        EXPECT_EQ(outcome(result, filled(args)), c.expect) << "args: " << join(c.args, " ");
    }
}

}  // namespace grammar_table
