// Reading an image: listing its tree, or unpacking it into a host directory. Nothing
// is written outside the target directory: entry names that are not plain names are
// refused, and a symbolic link found in the target is never followed.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "app/byte_cursor.h"
#include "app/file_output.h"
#include "app/same_file.h"
#include "fsimage/lfs_image_state.h"

namespace {

bool loadImageFile()
{
    LfsImageState& s = lfs_image_state();
    FILE* f = fopen(s.image_file.c_str(), "rb");
    if (f == nullptr) {
        fprintf(stderr, "error: failed to open image file\n");
        return false;
    }
    // A short regular file is found out before the buffer is made.
    const size_t units = s.fs_size / 4;
    struct stat st;
    const bool short_file = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) &&
                            static_cast<uint64_t>(st.st_size) < static_cast<uint64_t>(units) * 4;
    if (!short_file && !resizeImageBuffer()) {
        fclose(f);
        return false;
    }
    const bool ok = !short_file && fread(s.image.data(), 4, units, f) == units;
    if (!ok) fprintf(stderr, "error: couldn't read image file\n");
    fclose(f);
    return ok;
}

// Every directory starts with its "." and ".."; other names that cannot stand as a
// host or image path component of their own are reported and skipped.
bool plain_entry(const lfs_info_t& info, size_t index, const std::string& where, bool* ok)
{
    if (index < 2) return false;
    if (lfsNameIsSafe(info.name)) return true;
    fprintf(stderr, "skipping entry with unusable name '%s' in '%s'\n", info.name.c_str(), where.c_str());
    *ok = false;
    return false;
}

void print_time_attr(const std::string& path)
{
    LfsImageState& s = lfs_image_state();
    uint8_t value[4];
    if (lfs_getattr(&s.lfs, path.c_str(), 't', value, sizeof(value)) >= 0) {
        printf("\t%s", timeText(ByteCursor(value, sizeof(value)).u32le()).c_str());
    } else {
        printf("\n");
    }
}

bool listLfsDir(const std::string& path)
{
    LfsImageState& s = lfs_image_state();
    lfs_dir_t dir;
    if (lfs_dir_open(&s.lfs, &dir, path.c_str()) < 0) {
        fprintf(stderr, "unable to open directory '%s'\n", path.c_str());
        return false;
    }
    bool ok = true;
    lfs_info_t info;
    for (size_t index = 0; lfs_dir_read(&s.lfs, &dir, &info) > 0; ++index) {
        if (!plain_entry(info, index, path, &ok)) continue;
        const std::string child = path + "/" + info.name;
        if (info.type == LFS_TYPE_DIR) {
            printf("<dir>\t%s", child.c_str());
            print_time_attr(child);
            ok = listLfsDir(child) && ok;
        } else {
            printf("%u\t%s", info.size, child.c_str());
            print_time_attr(child);
        }
    }
    lfs_dir_close(&s.lfs, &dir);
    return ok;
}

bool unpackLfsFile(const std::string& image_dir, const lfs_info_t& entry, const std::string& host_path)
{
    LfsImageState& s = lfs_image_state();
    const std::string path = image_dir + "/" + entry.name;
    lfs_file_t file;
    if (lfs_file_open(&s.lfs, &file, path.c_str(), LFS_O_RDONLY) < 0) {
        fprintf(stderr, "unable to open '%s.\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> data(entry.size);
    const int got = lfs_file_read(&s.lfs, &file, data.data(), entry.size);
    lfs_file_close(&s.lfs, &file);
    if (got < 0 || static_cast<uint32_t>(got) != entry.size) return false;
    // The image is held whole, but a file unpacked in its place would still destroy it.
    Status apart = check_output_not_input(host_path, {s.image_file}, OutputLinks::replace);
    if (!apart) {
        fprintf(stderr, "%s\n", apart.reason.c_str());
        return false;
    }
    if (!write_output_file(host_path, data.data(), data.size(), OutputLinks::replace)) return false;
    uint8_t value[4];
    if (lfs_getattr(&s.lfs, path.c_str(), 't', value, sizeof(value)) >= 0) {
        struct timespec times[2];
        times[0].tv_sec = static_cast<time_t>(ByteCursor(value, sizeof(value)).u32le());
        times[0].tv_nsec = 0;
        times[1] = times[0];
        if (utimensat(AT_FDCWD, host_path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return false;
    }
    return true;
}

bool ensure_host_dir(const std::string& dir)
{
    if (isDirExists(dir)) return true;
    printf("Directory %s does not exists. Try to create it.\n", dir.c_str());
    return createDir(dir);
}

bool is_symlink(const std::string& path)
{
    struct stat st;
    std::string bare = path;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    return lstat(bare.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool unpackLfsDir(const std::string& host_dir, const std::string& image_dir)
{
    LfsImageState& s = lfs_image_state();
    if (!ensure_host_dir(host_dir)) return false;
    lfs_dir_t dir;
    if (lfs_dir_open(&s.lfs, &dir, image_dir.c_str()) < 0) {
        fprintf(stderr, "unable to open directory '%s'\n", image_dir.c_str());
        return false;
    }
    bool ok = true;
    lfs_info_t info;
    for (size_t index = 0; ok && lfs_dir_read(&s.lfs, &dir, &info) > 0; ++index) {
        if (!plain_entry(info, index, image_dir, &ok)) continue;
        if (info.type == LFS_TYPE_REG) {
            const std::string host_path = host_dir + info.name;
            if (!unpackLfsFile(image_dir, info, host_path)) {
                printf("Can not unpack %s!\n", info.name.c_str());
                ok = false;
                break;
            }
            printf("%s%s\t > %s\tsize: %u Bytes\n", image_dir.c_str(), info.name.c_str(), host_path.c_str(),
                   info.size);
            continue;
        }
        const std::string child_image = image_dir.empty() ? info.name + "/" : image_dir + "/" + info.name + "/";
        const std::string child_host = host_dir + info.name + "/";
        createDir(child_host);
        if (is_symlink(child_host)) {
            fprintf(stderr, "refusing to unpack into the symbolic link %s\n", child_host.c_str());
            ok = false;
        } else {
            ok = unpackLfsDir(child_host, child_image);
        }
    }
    lfs_dir_close(&s.lfs, &dir);
    return ok;
}

bool unpackLfsToDir(std::string dir)
{
    if (dir.find("./") == std::string::npos && dir.find('/') == std::string::npos) dir = "./" + dir;
    if (dir.empty() || dir.back() != '/') dir += "/";
    if (!ensure_host_dir(dir)) return false;
    return unpackLfsDir(dir, "");
}

}  // namespace

int listLoadedImage()
{
    LfsImageState& s = lfs_image_state();
    if (!ensureLfsMounted()) return 1;
    const bool ok = listLfsDir("");
    uint8_t created[8];
    if (lfs_getattr(&s.lfs, "/", 't', created, sizeof(created)) >= 0) {
        const int64_t seconds = static_cast<int64_t>(ByteCursor(created, sizeof(created)).u64le());
        printf("Creation time:\t%s", timeText(seconds).c_str());
    }
    unmountLfs();
    return ok ? 0 : 1;
}

int unpackLoadedImage()
{
    LfsImageState& s = lfs_image_state();
    if (!ensureLfsMounted()) return 1;
    const bool ok = unpackLfsToDir(s.dir_name);
    unmountLfs();
    return ok ? 0 : 1;
}

int doListLfsImage()
{
    return loadImageFile() ? listLoadedImage() : 1;
}

int doUnpackLfsImage()
{
    return loadImageFile() ? unpackLoadedImage() : 1;
}
