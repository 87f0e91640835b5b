// Creating an image: a fresh volume filled from a host directory tree, then written to
// the image file in one piece. The files' contents go straight from the host files into
// their blocks when the volume is written.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "app/common.h"
#include "app/file_output.h"
#include "app/le_bytes.h"
#include "fsimage/lfs_image_state.h"

namespace {

// Names left out of the image wherever they occur in the source tree, for files and directories
// alike.
const char* const kSkipped[] = {".DS_Store", ".git", ".gitignore", ".gitmodules"};

bool skipped_name(const char* name)
{
    for (const char* skip : kSkipped) {
        if (strcmp(name, skip) == 0) return true;
    }
    return false;
}

// The attributes 't' and 'c' of an image entry.
bool set_time_attrs(const std::string& image_path, const uint8_t* value, uint32_t size)
{
    LfsImageState& s = lfs_image_state();
    // Both attributes get the same value: 4 bytes for entries, 8 for the root.
    for (uint8_t type : {uint8_t('t'), uint8_t('c')}) {
        int rc = lfs_setattr(&s.lfs, image_path.c_str(), type, value, size);
        if (rc < 0) {
            fprintf(stderr, "lfs_setattr error(%d): %s\n", rc, lfs_error_text(rc));
            return false;
        }
    }
    return true;
}

// Makes every directory on the way to an image path (the empty text before its leading
// "/" being the root) and stamps each with the host entry's modification time.
bool make_image_dirs(const std::string& image_path, const struct stat* host)
{
    LfsImageState& s = lfs_image_state();
    uint8_t mtime[4];
    if (host) put_le32(mtime, static_cast<uint32_t>(host->st_mtime));
    // For "/a/b/f" this makes "", "/a" and "/a/b", but never the last component. A directory path
    // given with a trailing "/", such as "/a/b/", therefore makes itself as well.
    for (size_t slash = image_path.find('/'); slash != std::string::npos; slash = image_path.find('/', slash + 1)) {
        const std::string dir = image_path.substr(0, slash);
        int rc = lfs_mkdir(&s.lfs, dir.c_str());
        // An existing directory is accepted, so shared parents can be made again for every file
        // below them.
        if (rc < 0 && rc != LFS_ERR_EXIST) {
            fprintf(stderr, "lfs_mkdir error(%d): %s\n", rc, lfs_error_text(rc));
            return false;
        }
        if (host && !set_time_attrs(dir, mtime, sizeof(mtime))) return false;
    }
    return true;
}

// A host file's contents, read when the volume needs them (small files at once, the
// others when the image is written): the file is opened again then, and closed with
// the source.
class HostFileSource : public LfsSource {
public:
    explicit HostFileSource(const std::string& path) : path_(path) {}
    ~HostFileSource() override
    {
        if (fd_ >= 0) close(fd_);
    }

    int read(uint8_t* buffer, size_t size) override
    {
        // The file is opened on first use, not at construction, so no descriptor is held until the
        // volume asks for bytes.
        if (fd_ < 0) fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            fprintf(stderr, "error: failed to open %s for reading\n", path_.c_str());
            return LFS_ERR_IO;
        }
        while (size > 0) {
            const ssize_t got = ::read(fd_, buffer, size);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                fprintf(stderr, "fread error!\n");
                return LFS_ERR_IO;
            }
            buffer += got;
            size -= static_cast<size_t>(got);
        }
        return LFS_ERR_OK;
    }

private:
    std::string path_;
    int fd_ = -1;
};

int copy_file_bytes(const std::string& host_path, lfs_file_t& out, uint64_t size)
{
    LfsImageState& s = lfs_image_state();
    uint64_t fits = 0;
    int rc = lfs_file_write_from(&s.lfs, &out, std::unique_ptr<LfsSource>(new HostFileSource(host_path)), size,
                                 &fits);
    // The count of bytes left is size minus the fits value reported by the write.
    if (rc == LFS_ERR_IO) return 1;  // the source said why
    if (rc < 0) {
        fprintf(stderr, "lfs_write error(%d): ", rc);
        fputs(rc == LFS_ERR_NOSPC ? "File system is full.\n" : "unknown", stderr);
        fputs("\n", stderr);
        if (s.log_level > 0) printf("data left: %llu\n", static_cast<unsigned long long>(size - fits));
        return 1;
    }
    return 0;
}

int addFileToLfs(const std::string& image_path, const std::string& host_path)
{
    LfsImageState& s = lfs_image_state();
    // This handle serves only fstat; the contents are read through HostFileSource, which opens the
    // path again.
    FILE* in = fopen(host_path.c_str(), "rb");
    if (in == nullptr) {
        fprintf(stderr, "error: failed to open %s for reading\n", host_path.c_str());
        return 1;
    }
    struct stat st;
    const bool have_stat = fstat(fileno(in), &st) == 0;
    if (!make_image_dirs(image_path, have_stat ? &st : nullptr)) {
        fclose(in);
        return 1;
    }
    lfs_file_t file;
    int rc = lfs_file_open(&s.lfs, &file, image_path.c_str(), LFS_O_WRONLY | LFS_O_CREAT | LFS_O_TRUNC);
    if (rc < 0) {
        fprintf(stderr, "unable to open '%s.\n", image_path.c_str());
        fprintf(stderr, "lfs_file_open error(%d): %s\n", rc, lfs_error_text(rc));
        fclose(in);
        return 1;
    }
    // Without stat data, the file is written as empty.
    const uint64_t size = have_stat ? static_cast<uint64_t>(st.st_size) : 0;
    if (s.log_level > 0) printf("file size: %llu\n", static_cast<unsigned long long>(size));
    int result = copy_file_bytes(host_path, file, size);
    // The handle is closed even after a failed copy; a copy error is reported in place of a close
    // error.
    rc = lfs_file_close(&s.lfs, &file);
    fclose(in);
    if (result != 0) return result;
    if (rc < 0) {
        fprintf(stderr, "lfs_file_close error(%d): %s\n", rc, lfs_error_text(rc));
        return 1;
    }
    // The times are set after closing, and only when fstat succeeded.
    if (have_stat) {
        uint8_t mtime[4];
        put_le32(mtime, static_cast<uint32_t>(st.st_mtime));
        if (!set_time_attrs(image_path, mtime, sizeof(mtime))) return 1;
    }
    return 0;
}

// Follows a symbolic link at `path` (an entry of `scanned`); false when the entry is to
// be skipped: its target cannot be read or resolved, or it is a directory.
bool link_target_usable(const std::string& scanned, const std::string& path)
{
    char* target = read_link(path.c_str());
    if (target == nullptr) {
        fprintf(stderr, "readlink %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    // scanned ends in "/", so a relative target joins onto it directly.
    const std::string resolved = target[0] == '/' ? std::string(target) : scanned + target;
    free(target);
    char* canonical = realpath(resolved.c_str(), nullptr);
    if (canonical == nullptr) {
        fprintf(stderr, "realpath %s: %s\n", resolved.c_str(), strerror(errno));
        return false;
    }
    struct stat st;
    // A target that is a file is kept, and the later stat follows the link, so the target's
    // contents are copied under the link's name.
    const bool is_dir = lstat(canonical, &st) == 0 && S_ISDIR(st.st_mode);
    if (is_dir) fprintf(stderr, "symlink %s points to directory %s - skipping\n", path.c_str(), canonical);
    free(canonical);
    return !is_dir;
}

int addDirToLfs(const std::string& source_root, const std::string& image_dir)
{
    LfsImageState& s = lfs_image_state();
    // image_dir always starts and ends with "/", so names are appended to it directly.
    const std::string scanned = source_root + image_dir;
    DIR* dir = opendir(scanned.c_str());
    if (dir == nullptr) {
        fprintf(stderr, "warning: can't read source directory\n");
        return 1;
    }
    // Directories appear in the image even when nothing inside them does.
    struct stat self;
    // The root is left alone here; doCreateLfsImage stamps it at the end.
    if (image_dir != "/" && !make_image_dirs(image_dir, stat(scanned.c_str(), &self) == 0 ? &self : nullptr)) {
        closedir(dir);
        return 1;
    }
    int result = 0;
    while (struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        const std::string path = scanned + name;
        struct stat st;
        // Links are checked before the skip list, so a broken link is reported even when its name
        // is also skipped.
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && !link_target_usable(scanned, path)) continue;
        if (skipped_name(name)) {
            fprintf(stderr, "skipping %s\n", name);
            continue;
        }
        // stat follows links, so a usable link counts as the kind of entry it points to.
        const bool have_stat = stat(path.c_str(), &st) == 0;
        if (have_stat && S_ISREG(st.st_mode)) {
            const std::string image_path = image_dir + name;
            if (s.log_level > 0) printf("%s\n", image_path.c_str());
            if (addFileToLfs(image_path, path) != 0) {
                fprintf(stderr, "error adding file!\n");
                if (s.log_level > 0) printf("\n");
                result = 1;
                // The first failure ends the whole walk, and the 1 reaches every caller up to the
                // root.
                break;
            }
        } else if (have_stat && S_ISDIR(st.st_mode)) {
            if (addDirToLfs(source_root, image_dir + name + "/") != 0) {
                fprintf(stderr, "Error for adding content from %s!\n", name);
                result = 1;
                break;
            }
        } else {
            fprintf(stderr, "skipping %s\n", name);
        }
    }
    closedir(dir);
    return result;
}

}  // namespace

int doCreateLfsImage()
{
    LfsImageState& s = lfs_image_state();
    // The order is fixed: buffer, format, fill, stamp the root, then unmount, which writes the
    // volume into the buffer, and only then copy the buffer to the file.
    if (!allocateImageBuffer() || !formatLfs()) return 1;
    if (addDirToLfs(s.dir_name, "/") != 0) {
        // The unmount result is ignored here, as the walk has already failed.
        unmountLfs();
        return 1;
    }
    uint8_t now[8];
    // The root gets the current time, unlike the 4-byte modification times of the other entries.
    put_le64(now, static_cast<uint64_t>(static_cast<int64_t>(time(nullptr))));
    if (!set_time_attrs("/", now, sizeof(now))) {
        unmountLfs();
        return 1;
    }
    int rc = unmountLfs();
    if (rc < 0) {
        fprintf(stderr, "error: can't write the file system: %s\n", lfs_error_text(rc));
        return 1;
    }
    // The length is rounded down to a multiple of 4, so an fs_size of 1000003 writes 1000000
    // bytes.
    rc = write_file_atomic(s.image_file, s.image.data(), s.fs_size / 4 * 4);
    // The buffer is released whatever the write result.
    s.image.release();
    if (rc == kWriteCannotCreate) {
        fprintf(stderr, "error: failed to open image file\n");
        return 1;
    }
    if (rc != 0) {
        fprintf(stderr, "error: failed to write image file\n");
        return 1;
    }
    return 0;
}
