// Reading an image: listing its tree, or unpacking it into a host directory. Nothing
// is written outside the target directory: entry names that are not plain names are
// refused, and a symbolic link found in the target is never followed. Names from the
// image reach the terminal with their control characters escaped, and a name that
// holds one is not unpacked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "app/byte_cursor.h"
#include "app/file_output.h"
#include "app/host_files.h"
#include "app/same_file.h"
#include "app/terminal_text.h"
#include "fsimage/lfs_image_state.h"

namespace {

// Opening a FIFO for reading would wait for a writer: the image file is opened without
// waiting, and anything but a regular file is refused. Its size in `size`.
FILE* open_image_file(const std::string& path, uint64_t* size)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "error: failed to open image file\n");
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fprintf(stderr, "error: the image file %s is not a regular file\n", path.c_str());
        close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "rb");
    if (f == nullptr) {
        fprintf(stderr, "error: failed to open image file\n");
        close(fd);
        return nullptr;
    }
    *size = static_cast<uint64_t>(st.st_size);
    return f;
}

bool loadImageFile()
{
    LfsImageState& s = lfs_image_state();
    uint64_t file_size = 0;
    FILE* f = open_image_file(s.image_file, &file_size);
    if (f == nullptr) return false;
    // A short file is found out before the buffer is made.
    const size_t units = s.fs_size / 4;
    const bool short_file = file_size < static_cast<uint64_t>(units) * 4;
    if (!short_file && !resizeImageBuffer()) {
        fclose(f);
        return false;
    }
    const bool ok = !short_file && fread(s.image.data(), 4, units, f) == units;
    if (!ok) fprintf(stderr, "error: couldn't read image file\n");
    fclose(f);
    return ok;
}

// Every directory starts with its "." and ".."; other names that cannot stand as an
// image path component of their own, or (`on_host`) as a host file name, are reported
// and skipped.
bool plain_entry(const lfs_info_t& info, size_t index, const std::string& where, bool on_host, bool* ok)
{
    if (index < 2) return false;
    if (lfsNameIsSafe(info.name) && !(on_host && has_control_characters(info.name))) return true;
    fprintf(stderr, "skipping entry with unusable name '%s' in '%s'\n", shown_text(info.name).c_str(),
            shown_text(where).c_str());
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
        fprintf(stderr, "unable to open directory '%s'\n", shown_text(path).c_str());
        return false;
    }
    bool ok = true;
    lfs_info_t info;
    for (size_t index = 0; lfs_dir_read(&s.lfs, &dir, &info) > 0; ++index) {
        if (!plain_entry(info, index, path, false, &ok)) continue;
        const std::string child = path + "/" + info.name;
        if (info.type == LFS_TYPE_DIR) {
            printf("<dir>\t%s", shown_text(child).c_str());
            print_time_attr(child);
            ok = listLfsDir(child) && ok;
        } else {
            printf("%u\t%s", info.size, shown_text(child).c_str());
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
        if (!plain_entry(info, index, image_dir, true, &ok)) continue;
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
