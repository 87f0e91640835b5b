/*
 * Carries out the image tool's commands on an Ext4Volume: mounting an image, listing a directory,
 * planning a copy of a host tree and adding that tree. Host paths become image paths and then
 * in-file-system paths relative to a mount point that must begin and end with "/". A mount whose
 * journal needs recovery replays it into a private copy and lists that copy, leaving the image as
 * it was. Adding makes every planned directory first, then streams each file through
 * Ext4FileWriter with one reused 1 MiB buffer, discarding a file that fails part-way. Each step
 * prints its outcome and returns a bool.
 */
#include "fsimage/ext4_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "app/console.h"
#include "app/file_descriptor.h"
#include "app/terminal_text.h"
#include "fsimage/ext2fs_status.h"
#include "fsimage/ext4_file_writer.h"
#include "fsimage/ext4_tree_scan.h"
#include "fsimage/host_status.h"
#include "fsimage/journal_replay.h"
#include "fsimage/private_image_copy.h"

namespace {

constexpr size_t kCopyPiece = 1u << 20;

const char* const kTypeTags[] = {"[unk] ", "[fil] ", "[dir] ", "[cha] ", "[blk] ", "[fif] ", "[soc] ", "[sym] "};

// Treats running out of free blocks, free inodes or directory room as a full image.
bool is_full(const Status& st)
{
    return st.code == static_cast<int>(EXT2_ET_BLOCK_ALLOC_FAIL) ||
           st.code == static_cast<int>(EXT2_ET_INODE_ALLOC_FAIL) || st.code == static_cast<int>(EXT2_ET_DIR_NO_SPACE);
}

// After a step's own line, the hint when the image is full.
void print_full_hint(bool full)
{
    if (full) printf("maybe the ext4 partition is overflow!!!\n");
}

// A file that could not be copied whole is taken out of the image again.
bool give_up(Ext4FileWriter& writer, bool full)
{
    print_full_hint(full);
    writer.discard();
    return false;
}

Status check_mount_point(const std::string& mount_point)
{
    // "/data/" passes, and so does "/" alone, whose first and last character is the same slash. An
    // empty string or "/data" is refused.
    if (!mount_point.empty() && mount_point.front() == '/' && mount_point.back() == '/') return Status::success();
    return refusal(EINVAL, "ext4_mount: rc = %d (the mount point must begin and end with \"/\")", EINVAL);
}

Status outside_mount_point(const std::string& image_path, const std::string& mount_point)
{
    return Status::failure(ENOENT, image_path + " is not under the mount point " + mount_point);
}

// Fills `len` bytes unless the file ends or fails first; the count read.
size_t read_piece(int fd, uint8_t* buf, size_t len)
{
    // A short count means end of file or a read error; EINTR is retried.
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, buf + got, len - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return got;
}

// Where a host path of the tree goes, or why it can't go there.
Status plan_entry(const std::string& host, const std::string& mount_point, std::vector<ext4_copy_t>& list)
{
    // The image path comes from the host path, and the in-file-system path is then cut from the
    // image path.
    ext4_copy_t entry{host, ext4_image_path(host), ""};
    if (!ext4_fs_path(entry.image, mount_point, entry.fs_path)) return outside_mount_point(entry.image, mount_point);
    list.push_back(entry);
    return Status::success();
}

bool make_dirs(Ext4Volume& volume, const ext4_copy_plan_t& plan, bool print)
{
    // Stops at the first failure; directories already made stay in the image.
    for (const ext4_copy_t& dir : plan.dirs) {
        host_status_t info;
        if (!host_lstat(dir.host, &info)) {
            printf("get %s stat failed.\n", dir.host.c_str());
            return false;
        }
        Status st = volume.make_dir(dir.fs_path, info.mode, info.mtime);
        if (!st) {
            printf("mkdir %s failed: rc = %s\n", dir.image.c_str(), code_and_reason(st).c_str());
            print_full_hint(is_full(st));
            return false;
        }
        if (print) printf("@add dir: %s ok...\n", dir.image.c_str());
    }
    return true;
}

// Streams one host file into a new image file of the same mode and time.
bool copy_file(Ext4Volume& volume, const ext4_copy_t& entry, bool print, std::vector<uint8_t>& buf)
{
    const std::string& host = entry.host;
    // O_NOFOLLOW makes a symlink fail to open. fstat on the open descriptor checks the same file
    // that is then read.
    FileDescriptor file(::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd() < 0) {
        printf("open %s failed.\n", host.c_str());
        return false;
    }
    host_status_t info;
    if (!host_fstat(file.fd(), &info)) {
        printf("get %s stat failed.\n", host.c_str());
        return false;
    }
    if (!S_ISREG(info.mode)) {
        printf("get %s size failed.\n", host.c_str());
        return false;
    }
    unsigned long long size = info.size;
    if (print) printf("filesize, %s: %llu\n", host.c_str(), size);

    Ext4FileWriter writer(volume);
    Status st = writer.open(entry.fs_path, info.mode, info.mtime);
    if (!st) {
        printf("ext4_fopen failed: rc = %s\n", code_and_reason(st).c_str());
        return give_up(writer, is_full(st));
    }
    unsigned long long copied = 0;
    while (copied < size) {
        // Each piece is the smaller of what remains and the buffer: 2.5 MiB goes as 1, 1 and 0.5
        // MiB.
        size_t want = size - copied < buf.size() ? static_cast<size_t>(size - copied) : buf.size();
        size_t got = read_piece(file.fd(), buf.data(), want);
        // The file shrank or could not be read, so the partial image file is discarded without the
        // full hint.
        if (got < want) {
            printf("read %s failed. rcnt:%llu\n", host.c_str(), copied + got);
            printf("%s ended early or could not be read\n", host.c_str());
            return give_up(writer, false);
        }
        size_t written = 0;
        st = writer.write(buf.data(), got, written);
        // Only what the writer took is counted, including a partial amount when it fails.
        copied += written;
        if (!st) {
            printf("ext4_fwrite failed: rc = %s, wcnt:%llu, filesize:%llu\n", code_and_reason(st).c_str(), copied,
                   size);
            // The full hint is printed only when the write stopped before the whole file was
            // copied.
            return give_up(writer, copied < size);
        }
    }
    // Close writes the last partial block and the size; until then the file is not complete.
    st = writer.close();
    if (!st) {
        printf("ext4_fclose failed: rc = %s\n", code_and_reason(st).c_str());
        return give_up(writer, is_full(st));
    }
    if (print) printf("add file: %s ok...\n", entry.image.c_str());
    return true;
}

}  // namespace

bool ext4_fs_path(const std::string& image_path, const std::string& mount_point, std::string& fs_path)
{
    // With mount point "/data/", image path "/data" maps to "/" and "/data/etc/x" maps to
    // "/etc/x". "/database" fails the prefix compare against "/data/".
    std::string root = mount_point.substr(0, mount_point.size() - 1);  // the mount point without its last "/"
    if (image_path == root) {
        fs_path = "/";
        return true;
    }
    if (image_path.compare(0, mount_point.size(), mount_point) != 0) return false;
    fs_path = image_path.substr(root.size());
    return true;
}

bool ext4_tool_mount(Ext4Volume& volume, const std::string& image, const std::string& mount_point, bool print,
                     bool verbose)
{
    if (print) printf("mount_point, %s\n", mount_point.c_str());
    if (!ok_else_print_line(check_mount_point(mount_point))) return false;
    Status st = volume.open(image);
    if (!st) {
        printf("ext4_mount: rc = %s\n", code_and_reason(st).c_str());
        return false;
    }
    // Without pending journal changes the volume stays open on the image itself.
    if (!volume.needs_recovery()) return true;

    // A listing leaves its image as it was: the journal is replayed into a private copy,
    // and the copy is listed.
    printf("%s: the journal holds changes not yet applied; they are replayed into a private copy for the "
           "listing, the image stays as it is\n",
           image.c_str());
    // The volume on the image is dropped without being written back before the copy is opened.
    volume.abandon();
    PrivateImageCopy copy;
    std::string fsck_output;
    st = copy.make(image);
    // Each step runs only when the one before succeeded. Replay output is shown when verbose or
    // when something failed.
    if (st) st = replay_journal(copy.path(), fsck_output);
    if (verbose || !st) fputs(fsck_output.c_str(), stdout);
    if (st) st = volume.open(copy.path());
    // A copy that still needs recovery after the replay counts as a failure.
    if (st && volume.needs_recovery()) st = Status::failure(EIO, "the journal still needs recovery");
    if (!st) {
        printf("ext4_recover: rc = %s\n", code_and_reason(st).c_str());
        return false;
    }
    return true;
}

bool ext4_tool_umount(Ext4Volume& volume)
{
    Status st = volume.close();
    if (!st) {
        printf("ext4_umount: fail %s\n", code_and_reason(st).c_str());
        return false;
    }
    return true;
}

bool ext4_tool_ls(Ext4Volume& volume, const std::string& path, const std::string& mount_point)
{
    printf("ls %s\n", path.c_str());
    std::vector<ext4_dir_entry_t> entries;
    std::string fs_path;
    // A path outside the mount point is refused with ENOENT before the volume is asked.
    Status st = ext4_fs_path(path, mount_point, fs_path) ? volume.list_dir(fs_path, entries)
                                                          : outside_mount_point(path, mount_point);
    if (!st) {
        printf("ls %s failed: rc = %s\n", path.c_str(), code_and_reason(st).c_str());
        return false;
    }
    for (const ext4_dir_entry_t& entry : entries) {
        const char* tag = entry.type >= 0 && entry.type < 8 ? kTypeTags[entry.type] : "[???]";
        printf("  %s%s\n", tag, shown_text(entry.name).c_str());
    }
    return true;
}

bool ext4_tool_plan_copy(const std::string& data_dir, const std::string& mount_point, ext4_copy_plan_t& plan)
{
    if (!ok_else_print_line(check_mount_point(mount_point))) return false;
    ext4_tree_t tree;
    Status st = ext4_tool_scan_dir(data_dir, mount_point, tree);
    // Skipped entries are warned about even when the scan itself failed.
    for (const std::string& host : tree.skipped) {
        MSG_WARN("skip %s: not a directory or regular file", host.c_str());
    }
    if (!ok_else_print_line(st)) return false;
    plan.dirs.reserve(tree.dirs.size());
    plan.files.reserve(tree.files.size());
    for (const std::string& host : tree.dirs) {
        if (!ok_else_print_line(plan_entry(host, mount_point, plan.dirs))) return false;
    }
    for (const std::string& host : tree.files) {
        if (!ok_else_print_line(plan_entry(host, mount_point, plan.files))) return false;
        // Asked, not opened: the copy opens each file once.
        if (faccessat(AT_FDCWD, host.c_str(), R_OK, AT_EACCESS) != 0) {
            printf("open %s failed.\n", host.c_str());
            return false;
        }
    }
    return true;
}

bool ext4_tool_add_files(Ext4Volume& volume, const ext4_copy_plan_t& plan, bool print)
{
    // Every planned directory is made before any file, so each file's planned directory already
    // exists when the file is created.
    if (!make_dirs(volume, plan, print)) return false;
    // One 1 MiB buffer serves every file in turn.
    std::vector<uint8_t> buf(kCopyPiece);
    for (const ext4_copy_t& file : plan.files) {
        if (!copy_file(volume, file, print, buf)) return false;
    }
    if (print) printf("Add dirs and files ok.\n");
    return true;
}
