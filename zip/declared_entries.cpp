/*
 * Checks each declared entry in turn and, only when every check passes, records it in m_entries
 * and its position in m_index, so find answers by name and entries keeps the order of adding.
 */
#include "zip/declared_entries.h"

#include <algorithm>

#include "app/terminal_text.h"
#include "zip/zip_archive.h"

bool DeclaredEntries::add(const std::string& name, uint64_t size, bool in_place, std::string& error)
{
    if (!is_safe_member_name(name)) {
        error = "entry name \"" + shown_text(name) + "\" is not a safe member name";
        return false;
    }
    // One of two entries of a name would silently replace the other in every reader.
    if (m_index.count(name) != 0) {
        error = "entry name \"" + shown_text(name) + "\" is used by more than one entry";
        return false;
    }
    if (!m_paths.add(name, error)) return false;
    if (size > m_limits.member) {
        error = shown_text(name) + " declares " + std::to_string(size) + " bytes, more than a member may hold (" +
                std::to_string(m_limits.member) + ")";
        return false;
    }
    // Compares with the room left instead of adding, so m_total + size can't overflow: with a 1
    // GiB total and 900 MiB already taken, a 200 MiB entry is refused, since only 124 MiB are
    // left.
    if (size > m_limits.total - std::min(m_total, m_limits.total)) {
        error = shown_text(name) + " declares " + std::to_string(size) + " bytes, which takes the package beyond " +
                std::to_string(m_limits.total) + " bytes";
        return false;
    }
    m_total += size;
    // The index is taken before push_back, so it is the new entry's position.
    m_index[name] = m_entries.size();
    m_entries.push_back({name, size, in_place});
    return true;
}

const DeclaredEntries::Entry* DeclaredEntries::find(const std::string& name) const
{
    auto it = m_index.find(name);
    // The pointer points into m_entries, so a later add that grows the vector can leave it
    // dangling.
    return it == m_index.end() ? nullptr : &m_entries[it->second];
}
