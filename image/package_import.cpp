// Importing a host directory into the package: every regular file below it, stored
// under its base name.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "app/console.h"
#include "app/terminal_text.h"
#include "image/package_import.h"
#include "image/missing_image.h"
#include "zip/zip_archive.h"

namespace fs = std::filesystem;

namespace {

using DirId = std::pair<dev_t, ino_t>;

// Regular files below `dir` (links followed), each directory visited once so that a
// link back up the tree ends the walk instead of looping.
Status list_files(const std::string& dir, std::set<DirId>& visited, std::vector<std::string>& out)
{
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !visited.insert({st.st_dev, st.st_ino}).second) return Status::success();
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec) return refusal(kResultFailed, "Can't read directory %s: %s", dir.c_str(), ec.message().c_str());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string path = dir + "/" + name;
        if (stat(path.c_str(), &st) != 0) {
            MSG_WARN("Skip %s: it can't be read.", path.c_str());
        } else if (S_ISDIR(st.st_mode)) {
            Status below = list_files(path, visited, out);
            if (!below) return below;
        } else if (S_ISREG(st.st_mode)) {
            out.push_back(path);
        } else {
            MSG_WARN("Skip %s: it is not a regular file.", path.c_str());
        }
    }
    return Status::success();
}

std::string base_name(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// Every file becomes the member of its base name, so two files of one name would
// silently replace each other; that, and a name unusable as a member, is refused.
Status check_member_names(const std::vector<std::string>& paths)
{
    std::map<std::string, std::string> seen;
    for (const std::string& path : paths) {
        std::string name = base_name(path);
        if (!is_safe_member_name(name))
            return refusal(kResultFailed, "%s can't be a member of the package: its name is not a safe file name.",
                           shown_text(path).c_str());
        auto [it, added] = seen.emplace(name, path);
        if (!added)
            return refusal(kResultFailed, "%s and %s have the same name; the package can hold only one of them.",
                           it->second.c_str(), path.c_str());
    }
    return Status::success();
}

// Files beyond the package's limits are refused before any is read.
Status check_import_sizes(const std::vector<std::string>& paths, const MemberMap& present)
{
    std::map<std::string, uint64_t> sizes;
    for (const auto& member : present) sizes[member.first] = member.second.size();
    for (const std::string& path : paths) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;  // reading it will say what is wrong
        uint64_t size = static_cast<uint64_t>(st.st_size);
        if (size > kMaxMemberBytes)
            return refusal(kResultFailed, "%s has %llu bytes, more than a package member may hold (%llu).",
                           path.c_str(), static_cast<unsigned long long>(size),
                           static_cast<unsigned long long>(kMaxMemberBytes));
        sizes[base_name(path)] = size;
    }
    uint64_t total = 0;
    for (const auto& entry : sizes) total += entry.second;
    if (total > kMaxPackageBytes)
        return refusal(kResultFailed, "The package would hold %llu bytes, more than a package may hold (%llu).",
                       static_cast<unsigned long long>(total), static_cast<unsigned long long>(kMaxPackageBytes));
    return Status::success();
}

// A partition whose `file` names a member the import did not bring is named with that
// file: an error for one to be signed, a warning for one that is not. Those without a
// `file` are mostly made later (manifests, kv, pkey) or left empty on purpose; signing
// refuses one that is still empty. False when an error was said.
bool say_missing_images(const std::vector<PartitionInfo>& parts)
{
    bool ok = true;
    for (const PartitionInfo& part : parts) {
        if (part.has_image() || part.configured_file.empty()) continue;
        Status present = signed_image_present(part);
        if (!present) {
            ok_else_print(present);
            ok = false;
        } else {
            MSG_WARN("Partition [%s] has no image: the package holds no file [%s].", part.name.c_str(),
                     part.configured_file.c_str());
        }
    }
    return ok;
}

// The walk and the parses of importFiles, under the name its traces carry.
bool addFilesFromDirectory(ImagePackage& package, const std::string& directory)
{
    std::set<DirId> visited;
    std::vector<std::string> paths;
    if (!ok_else_print(list_files(directory, visited, paths)) || !ok_else_print(check_member_names(paths)) ||
        !ok_else_print(check_import_sizes(paths, package.getMembers())))
        return false;
    for (const std::string& path : paths) {
        std::string name = base_name(path);
        TRACE_D("--%s", name.c_str());
        if ((name == "config.yaml" || name == "factory.json") && !package.addFile(name, path)) return false;
    }
    if (!package.getPartitions().empty())
        return package.addFiles(paths) && package.parseConfig(true) && say_missing_images(package.getPartitions());

    TRACE_D("there is no image.zip yet.");
    if (package.getMembers().empty()) {
        MSG_ERROR("There is no config.yaml in %s.", directory.c_str());
        return false;
    }
    package.parseConfig(true);  // a model for the files to come; the final parse decides
    return package.addFiles(paths) && package.parseConfig(true) && say_missing_images(package.getPartitions());
}

}  // namespace

bool importFiles(ImagePackage& package, const import_request_t& request)
{
    std::error_code ec;
    if (!fs::is_directory(request.path, ec)) {
        MSG_ERROR("%s is not a directory.", request.path.c_str());
        return false;
    }
    return addFilesFromDirectory(package, request.path);
}
