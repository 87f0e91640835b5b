// The names of an archive's members by the host path each extracts to. Two names of one
// path ("config.yaml" and "./config.yaml", "sub//a.bin" and "sub/a.bin") are one file
// once extracted: the last written takes the place of the other, while this tool looks
// members up by name and would read the first. Such names are refused, as two entries
// of one name are.
#pragma once

#include <map>
#include <string>

// The relative path a member name extracts to: its levels between slashes without the
// empty ones and ".", joined by single slashes. A directory entry ("sub/") is the path
// of its directory ("sub").
std::string member_path(const std::string& name);

class MemberPaths {
public:
    // False with `error` set, naming both, when `name` extracts to the path of a name
    // added before.
    bool add(const std::string& name, std::string& error);

private:
    std::map<std::string, std::string> m_names;  // by path
};
