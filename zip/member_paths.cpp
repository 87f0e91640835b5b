/*
 * Reduces each member name to its extracted path and refuses a second name that reaches a path
 * already seen.
 */
#include "zip/member_paths.h"

#include "app/terminal_text.h"

std::string member_path(const std::string& name)
{
    std::string path;
    size_t start = 0;
    // Trailing "/" yields an empty last level, skipped: "sub/" gives "sub", "./a//b" gives "a/b".
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        const std::string level = name.substr(start, slash - start);
        if (!level.empty() && level != ".") path += (path.empty() ? "" : "/") + level;
        start = slash + 1;
    }
    return path;
}

bool MemberPaths::add(const std::string& name, std::string& error)
{
    // The first name stays stored, so the error names the earlier one first.
    auto [it, added] = m_names.emplace(member_path(name), name);
    if (!added)
        error = "member names \"" + shown_text(it->second) + "\" and \"" + shown_text(name) + "\" are one path";
    return added;
}
