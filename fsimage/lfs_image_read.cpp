// Reading an image: listing its tree, or unpacking it into a host directory. Nothing
// is written outside the target directory: entry names that are not plain names are
// refused, and a symbolic link found in the target is never followed. Names from the
// image reach the terminal with their control characters escaped, and a name that
// holds one is not unpacked. An entry the image cannot give (such a name, or damage
// the mount found) is reported and skipped, the rest is still listed or unpacked, and
// the operation fails at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

#include "app/byte_cursor.h"
#include "app/file_output.h"
#include "app/host_files.h"
#include "app/same_file.h"
#include "app/terminal_text.h"
#include "fsimage/lfs_image_state.h"

namespace {

// How much of a file is unpacked at a time.
constexpr uint32_t kUnpackPiece = 1 << 20;

// Opening a FIFO for reading would wait for a writer: the image file is opened without
// waiting, and anything but a regular file is refused. Its size in `size`.
int open_image_file(const std::string& path, uint64_t* size)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "error: failed to open image file\n");
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fprintf(stderr, "error: the image file %s is not a regular file\n", path.c_str());
        close(fd);
        return -1;
    }
    *size = static_cast<uint64_t>(st.st_size);
    return fd;
}

// The image is read where it lies: mapped, not copied.
bool loadImageFile()
{
    LfsImageState& s = lfs_image_state();
    uint64_t file_size = 0;
    int fd = open_image_file(s.image_file, &file_size);
    if (fd < 0) return false;
    const size_t length = s.fs_size / 4 * 4;
    const bool ok = file_size >= length && s.image.map_file(fd, length);
    if (!ok) fprintf(stderr, "error: couldn't read image file\n");
    close(fd);
    return ok;
}

// Every directory starts with its "." and ".."; other names that cannot stand as an
// image path component of their own, or (`on_host`) as a host file name, are reported
// and skipped.
bool plain_entry(const lfs_info_t& info, size_t index, const std::string& where, bool on_host, bool* complete)
{
    if (index < 2) return false;
    if (lfsNameIsSafe(info.name) && !(on_host && has_control_characters(info.name))) return true;
    fprintf(stderr, "skipping entry with unusable name '%s' in '%s'\n", shown_text(info.name).c_str(),
            shown_text(where).c_str());
    *complete = false;
    return false;
}

// The image path of an entry named `name` in the directory `where`, which listing and
// unpacking spell differently.
std::string entry_path(const std::string& where, const std::string& name)
{
    std::string path = "/";
    for (char c : where + "/" + name) {
        if (c != '/' || path.back() != '/') path += c;
    }
    return path;
}

// An entry the mount found damaged is listed as such, or not unpacked, with why (which
// may name another entry).
bool sound_entry(const lfs_info_t& info, const std::string& where, bool on_host, bool* complete)
{
    if (info.damage.empty()) return true;
    const std::string path = shown_text(entry_path(where, info.name));
    const std::string why = shown_text(info.damage);
    if (on_host) {
        fprintf(stderr, "skipping damaged entry '%s': %s\n", path.c_str(), why.c_str());
    } else {
        printf("<damaged>\t%s\n", path.c_str());
        fprintf(stderr, "damaged entry '%s': %s\n", path.c_str(), why.c_str());
    }
    *complete = false;
    return false;
}

// The one walk over an image directory that listing and unpacking share: its entries
// in order, each given to `visit`, which goes into subdirectories itself. Entries the
// image cannot give are reported and skipped, and make `*complete` false. With `stop`
// the walk ends at the first entry `visit` fails. False when the directory does not
// open or `visit` failed.
bool forEachLfsEntry(const std::string& path, bool on_host, bool stop, bool* complete,
                     const std::function<bool(const lfs_info_t&)>& visit)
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
        if (!plain_entry(info, index, path, on_host, complete) || !sound_entry(info, path, on_host, complete)) {
            continue;
        }
        if (visit(info)) continue;
        ok = false;
        if (stop) break;
    }
    lfs_dir_close(&s.lfs, &dir);
    return ok;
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

bool listLfsDir(const std::string& path, bool* complete)
{
    return forEachLfsEntry(path, false, false, complete, [&path, complete](const lfs_info_t& info) {
        const std::string child = path + "/" + info.name;
        if (info.type != LFS_TYPE_DIR) {
            printf("%u\t%s", info.size, shown_text(child).c_str());
            print_time_attr(child);
            return true;
        }
        printf("<dir>\t%s", shown_text(child).c_str());
        print_time_attr(child);
        return listLfsDir(child, complete);
    });
}

// The open image file `file` of `size` bytes into the host file, a piece at a time.
bool copyLfsFile(lfs_file_t& file, uint32_t size, const std::string& host_path)
{
    LfsImageState& s = lfs_image_state();
    // The image is read in place, so a file unpacked over it would destroy it.
    Status apart = check_output_not_input(host_path, {s.image_file}, OutputLinks::replace);
    if (!apart) {
        fprintf(stderr, "%s\n", apart.reason.c_str());
        return false;
    }
    AtomicFile out(host_path, OutputLinks::replace);
    if (!out.ok()) return false;
    std::vector<uint8_t> piece(std::min(size, kUnpackPiece));
    for (uint32_t done = 0; done < size;) {
        const uint32_t want = std::min(size - done, kUnpackPiece);
        if (lfs_file_read(&s.lfs, &file, piece.data(), want) != static_cast<int>(want)) return false;
        if (!out.write(piece.data(), want)) return false;
        done += want;
    }
    return out.commit().ok();
}

bool unpackLfsFile(const std::string& image_dir, const lfs_info_t& entry, const std::string& host_path)
{
    LfsImageState& s = lfs_image_state();
    const std::string path = image_dir + "/" + entry.name;
    lfs_file_t file;
    if (lfs_file_open(&s.lfs, &file, path.c_str(), LFS_O_RDONLY) < 0) {
        fprintf(stderr, "unable to open '%s.\n", shown_text(path).c_str());
        return false;
    }
    const bool copied = copyLfsFile(file, entry.size, host_path);
    lfs_file_close(&s.lfs, &file);
    if (!copied) return false;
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
    printf("Directory %s does not exists. Try to create it.\n", shown_text(dir).c_str());
    return createDir(dir);
}

bool is_symlink(const std::string& path)
{
    struct stat st;
    std::string bare = path;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    return lstat(bare.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// False when the host refused a write, which ends the unpacking.
bool unpackLfsDir(const std::string& host_dir, const std::string& image_dir, bool* complete)
{
    if (!ensure_host_dir(host_dir)) return false;
    return forEachLfsEntry(image_dir, true, true, complete, [&](const lfs_info_t& info) {
        if (info.type == LFS_TYPE_REG) {
            const std::string host_path = host_dir + info.name;
            if (!unpackLfsFile(image_dir, info, host_path)) {
                printf("Can not unpack %s!\n", shown_text(info.name).c_str());
                return false;
            }
            printf("%s%s\t > %s\tsize: %u Bytes\n", shown_text(image_dir).c_str(), shown_text(info.name).c_str(),
                   shown_text(host_path).c_str(), info.size);
            return true;
        }
        const std::string child_image = image_dir.empty() ? info.name + "/" : image_dir + "/" + info.name + "/";
        const std::string child_host = host_dir + info.name + "/";
        createDir(child_host);
        if (is_symlink(child_host)) {
            fprintf(stderr, "refusing to unpack into the symbolic link %s\n", shown_text(child_host).c_str());
            return false;
        }
        return unpackLfsDir(child_host, child_image, complete);
    });
}

bool unpackLfsToDir(std::string dir)
{
    if (dir.find("./") == std::string::npos && dir.find('/') == std::string::npos) dir = "./" + dir;
    if (dir.empty() || dir.back() != '/') dir += "/";
    if (!ensure_host_dir(dir)) return false;
    bool complete = true;
    return unpackLfsDir(dir, "", &complete) && complete;
}

}  // namespace

int listLoadedImage()
{
    LfsImageState& s = lfs_image_state();
    bool ok = ensureLfsMounted();
    if (ok) {
        bool complete = true;
        ok = listLfsDir("", &complete) && complete;
        uint8_t created[8];
        if (lfs_getattr(&s.lfs, "/", 't', created, sizeof(created)) >= 0) {
            const int64_t seconds = static_cast<int64_t>(ByteCursor(created, sizeof(created)).u64le());
            printf("Creation time:\t%s", timeText(seconds).c_str());
        }
        unmountLfs();
    }
    s.image.release();
    return ok ? 0 : 1;
}

int unpackLoadedImage()
{
    LfsImageState& s = lfs_image_state();
    bool ok = ensureLfsMounted();
    if (ok) {
        ok = unpackLfsToDir(s.dir_name);
        unmountLfs();
    }
    s.image.release();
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
