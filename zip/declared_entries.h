// The entries an archive declares, by name and size, checked one by one before any of
// their data is read: every name safe to use as a host path and the only one of its
// path, every size and all of them together within the limits. So a package that would
// hold more than it may is refused before anything inflates, and no member hides behind
// another of the same name or path.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zip/archive_limits.h"
#include "zip/member_paths.h"

class DeclaredEntries {
public:
    struct Entry {
        std::string name;
        uint64_t size;
        bool in_place;  // stored plainly: read as a range of the archive
    };

    explicit DeclaredEntries(const ZipLimits& limits) : m_limits(limits) {}
    // False with `error` set when the entry is refused.
    bool add(const std::string& name, uint64_t size, bool in_place, std::string& error);
    // The entry of that name, or null.
    const Entry* find(const std::string& name) const;
    // In the order they were added.
    const std::vector<Entry>& entries() const { return m_entries; }

private:
    ZipLimits m_limits;
    std::vector<Entry> m_entries;
    std::map<std::string, size_t> m_index;
    MemberPaths m_paths;
    uint64_t m_total = 0;
};
