// A scripted stand-in for the debugger in machine-interface mode, for the failure
// paths a real debugger cannot be made to show on demand. It logs every command line
// to $FAKE_GDB_LOG and plays a flash driver whose variables it keeps itself. It is a
// compiled program so that it starts in milliseconds however busy the machine is:
// the programmer's time limit runs from the moment it is started.
//
// $FAKE_GDB_SCRIPT names a JSON file (all keys optional):
//   startup:  "normal" | "exit" (ends at once) | "no-stop" (never reports the target
//             stopped) | "flood" (1 MiB on standard error first)
//   rules:    [{"when": text, "nth": n, "do": action}]: the n-th command line (default 1)
//             that holds `text` gets `action` instead of its answer: "error" (an error
//             record), "silence" (no answer), "exit" (the debugger ends), "signal" (for
//             continue: the driver stops on SIGSEGV)
//   errors:   {"<g_func>:<n>": code}: the n-th request with that g_func code leaves
//             `code` in g_error
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

constexpr unsigned long kPc = 0x401000;

void out(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string c_string(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') quoted += '\\';
        if (c == '\n') {
            quoted += "\\n";
            continue;
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::string with_single_quotes(std::string text)
{
    for (char& c : text)
        if (c == '"') c = '\'';
    return text;
}

struct Rule {
    std::string when;
    int nth = 1;
    std::string action;
    int seen = 0;
};

nlohmann::json load_script()
{
    const char* path = std::getenv("FAKE_GDB_SCRIPT");
    if (!path || !*path) return nlohmann::json::object();
    std::ifstream f(path);
    return nlohmann::json::parse(f);
}

// The action of the first rule whose n-th match this line is, or "".
std::string action_for(std::vector<Rule>& rules, const std::string& line)
{
    for (Rule& rule : rules) {
        if (line.find(rule.when) == std::string::npos) continue;
        if (++rule.seen == rule.nth) return rule.action;
    }
    return "";
}

void append_pattern(const std::string& path, long long length)
{
    std::ofstream f(path, std::ios::binary | std::ios::app);
    const std::string bytes(static_cast<size_t>(length > 0 ? length : 0), '\xA5');
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv)
{
    const nlohmann::json script = load_script();
    const char* log_path = std::getenv("FAKE_GDB_LOG");
    std::ofstream log(log_path ? log_path : "/dev/null", std::ios::app);
    const std::string startup = script.value("startup", "normal");
    std::vector<Rule> rules;
    for (const auto& r : script.value("rules", nlohmann::json::array()))
        rules.push_back({r.at("when").get<std::string>(), r.value("nth", 1), r.at("do").get<std::string>()});
    const nlohmann::json errors = script.value("errors", nlohmann::json::object());
    std::map<long long, int> requests;
    std::map<std::string, long long> variables{{"g_error", 0}};
    int value_number = 0;

    if (startup == "exit") return 3;
    if (startup == "flood") {
        const std::string flood(1 << 20, 'x');
        std::fwrite(flood.data(), 1, flood.size(), stderr);
        std::fflush(stderr);
    }
    out("~\"GNU gdb (fake) 13.1\\n\"");
    out(std::string("~\"Reading symbols from ") + (argc > 1 ? argv[argc - 1] : "") + "...\\n\"");
    if (startup != "no-stop") {
        char stopped[128];
        std::snprintf(stopped, sizeof stopped,
                      "*stopped,frame={addr=\"0x%lx\",func=\"_start\",args=[]},thread-id=\"1\",stopped-threads=\"all\"",
                      kPc);
        out(stopped);
    }
    out("(gdb) ");

    for (std::string line; std::getline(std::cin, line);) {
        log << line << "\n" << std::flush;
        out("&" + c_string(line + "\n"));
        const std::string action = action_for(rules, line);
        if (action == "silence") continue;
        if (action == "exit") return 0;
        if (action == "error") {
            out("^error,msg=\"scripted failure of " + with_single_quotes(line) + "\"");
            continue;
        }
        if (line == "quit") return 0;
        if (line.rfind("set ", 0) == 0) {
            const size_t eq = line.find('=');
            const std::string name = line.substr(4, eq == std::string::npos ? std::string::npos : eq - 4);
            variables[name] = eq == std::string::npos ? 0 : std::strtoll(line.c_str() + eq + 1, nullptr, 10);
            out("^done");
        } else if (line.rfind("print  ", 0) == 0) {
            const std::string name = line.substr(7);
            char shown[96];
            if (name == "$pc")
                std::snprintf(shown, sizeof shown, "(void (*)()) 0x%lx <__bkpt_label>", kPc);
            else
                std::snprintf(shown, sizeof shown, "%lld", variables.count(name) ? variables[name] : 0);
            out("~\"$" + std::to_string(++value_number) + " = " + shown + "\\n\"");
            out("^done");
        } else if (line == "continue") {
            out("~\"Continuing.\\n\"");
            out("^running");
            out("*running,thread-id=\"all\"");
            if (action == "signal") {
                out("*stopped,reason=\"signal-received\",signal-name=\"SIGSEGV\",frame={addr=\"0x0\"}");
                continue;
            }
            const long long func = variables["g_func"];
            const std::string key = std::to_string(func) + ":" + std::to_string(++requests[func]);
            variables["g_error"] = errors.value(key, 0LL);
            char stopped[128];
            std::snprintf(stopped, sizeof stopped,
                          "*stopped,reason=\"breakpoint-hit\",disp=\"keep\",bkptno=\"1\",frame={addr=\"0x%lx\"}", kPc);
            out(stopped);
        } else if (line.rfind("append binary memory ", 0) == 0) {
            // append binary memory PATH START END
            std::vector<std::string> words;
            for (size_t at = 0; at != std::string::npos;) {
                const size_t space = line.find(' ', at);
                words.push_back(line.substr(at, space == std::string::npos ? space : space - at));
                at = space == std::string::npos ? space : space + 1;
            }
            if (words.size() != 6) {
                out("^error,msg=\"append binary memory needs a file, a start and an end\"");
            } else {
                append_pattern(words[3], std::stoll(words[5]) - std::stoll(words[4]));
                out("^done");
            }
        } else if (line == "load" || line.rfind("hb ", 0) == 0 || line.rfind("restore ", 0) == 0) {
            out("^done");
        } else {
            out("^error,msg=\"Undefined command: " + with_single_quotes(line) + "\"");
        }
        out("(gdb) ");
    }
    return 0;
}
