/*
 * Runs the ext4 command: it parses getopt options, checks block size, file system type and image
 * file, then either lists the image or formats it. Listing mounts the image, lists from the mount
 * point and unmounts it. Formatting first plans the copy of the data directory, then runs
 * ext4_mkfs, reads the parameters back, and either closes the volume or adds the planned files and
 * unmounts it. Every failure prints its own line and ends with status 1; success gives 0.
 */
#include "fsimage/cmd_ext4.h"

#include <getopt.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/commands.h"
#include "app/console.h"
#include "fsimage/ext2fs_status.h"
#include "fsimage/ext4_mkfs.h"
#include "fsimage/ext4_tool.h"
#include "fsimage/host_status.h"

namespace {

// The exit status for every failure after parsing and for a parse error.
constexpr int kExt4Failed = 1;

// Every image gets the same UUID, so that rebuilding an image does not change it.
const uint8_t kExt4Uuid[16] = {0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x6b, 0x6c,
                               0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x8b, 0x8c};

// Printed only when parsing fails.
const char kUsage[] =
    "                                    \n"
    "Welcome in lwext4_mkfs tool .                                   \n"
    "Usage:                                                          \n"
    "[-i] --input   - input file name (or blockdevice)               \n"
    "[-w] --wpart   - windows partition mode                         \n"
    "[-v] --verbose - verbose mode\t\t                            \n"
    "[-b] --block   - block size: 1024, 2048, 4096 (default 4096)    \n"
    "[-e] --ext     - fs type (ext2: 2, ext3: 3 ext4: 4))  \t        \n"
    "[-d] --data    - the data source  \t                            \n"
    "[-m] --mount   - the mount point  \t                            \n"
    "[-p] --print   - print the debug info                           \n"
    "\n";

// The value-taking options here match the short options that carry a colon in ext4_parse_args.
const struct option kLongOptions[] = {
    {"input", required_argument, nullptr, 'i'}, {"block", required_argument, nullptr, 'b'},
    {"ext", required_argument, nullptr, 'e'},   {"data", required_argument, nullptr, 'd'},
    {"mount", required_argument, nullptr, 'm'}, {"wpart", no_argument, nullptr, 'w'},
    {"verbose", no_argument, nullptr, 'v'},     {"version", no_argument, nullptr, 'x'},
    {"list", no_argument, nullptr, 'l'},        {"print", no_argument, nullptr, 'p'},
    {nullptr, 0, nullptr, 0},
};

// atoi without its undefined overflow.
int number_of(const char* text)
{
    // strtol gives 0 for text that is no number and saturates at the long limits, so "99999999999"
    // comes out as INT_MAX, which the block size check then refuses.
    long value = strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Shows the parameters read back from the new file system, and only with -p.
void print_info(const ext4_mkfs_info_t& info)
{
    printf("Created filesystem with parameters:\n");
    printf("Size: %llu \n", static_cast<unsigned long long>(info.len));
    printf("Block size: %u \n", info.block_size);
    printf("Blocks per group: %u \n", info.blocks_per_group);
    printf("Inodes per group: %u \n", info.inodes_per_group);
    printf("Inode size: %u \n", info.inode_size);
    printf("Inodes: %u \n", info.inodes);
    printf("Journal blocks: %u \n", info.journal_blocks);
    printf("Features ro_compat: 0x%x\n", info.feat_ro_compat);
    printf("Features compat: 0x%x\n", info.feat_compat);
    printf("Features incompat: 0x%x\n", info.feat_incompat);
    printf("BG desc reserve: %u \n", info.bg_desc_reserve);
    printf("Descriptor size: %u \n", info.dsc_size);
    printf("Label: %s\n", info.label);
    printf("Make empty fs finish...\n\n");
}

void open_filedev_failed(const std::string& input, const char* why)
{
    printf("open_filedev: fail\n");
    printf("%s: %s\n", input.c_str(), why);
    printf("open_filedev error\n");
}

// The image file must exist, and be writable unless it is only listed; it is never
// created or resized. It is opened without waiting (a FIFO would wait for a reader
// or writer in the library), and must be a regular file or a block device.
bool check_image_file(const std::string& input, bool writable)
{
    // A name that does not exist is told apart from one that exists but cannot be opened.
    host_status_t info;
    if (input.empty() || !host_stat(input, &info)) {
        printf("can't find input file or input file is not exist.[%s]\n", input.empty() ? " " : input.c_str());
        printf("open_filedev error\n");
        return false;
    }
    int fd = open(input.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        open_filedev_failed(input, strerror(errno));
        return false;
    }
    // The type is checked on the opened descriptor, so it describes the file that was actually
    // opened.
    const bool usable = host_fstat(fd, &info) && (S_ISREG(info.mode) || S_ISBLK(info.mode));
    close(fd);
    if (!usable) open_filedev_failed(input, "not a regular file or block device");
    return usable;
}

int format_and_fill(const ext4_args_t& args)
{
    // A data directory that is mistyped or cannot be copied stops the run before the
    // image is formatted.
    ext4_copy_plan_t plan;
    // The copy is planned before anything is formatted, so a bad data directory leaves the image
    // untouched.
    if (args.has_data && !ext4_tool_plan_copy(args.data, args.mount_point, plan)) return kExt4Failed;
    printf("ext4_mkfs: ext%d\n", args.fs_type);
    ext4_mkfs_info_t info;
    // Every field that is not set below starts at zero.
    memset(&info, 0, sizeof(info));
    info.block_size = static_cast<uint32_t>(args.block_size);
    info.journal = true;
    memcpy(info.uuid, kExt4Uuid, sizeof(info.uuid));
    Ext4Volume volume;
    Status st = ext4_mkfs(args.input, info, args.fs_type, volume);
    if (!st) {
        printf("ext4_mkfs error: %s\n", code_and_reason(st).c_str());
        return kExt4Failed;
    }
    // Cleared again so that the printed values come only from what ext4_mkfs_read_info fills in.
    memset(&info, 0, sizeof(info));
    st = ext4_mkfs_read_info(volume, info);
    if (!st) {
        printf("ext4_mkfs_read_info error: %s\n", code_and_reason(st).c_str());
        return kExt4Failed;
    }
    if (args.print) print_info(info);

    if (!args.has_data) {
        st = volume.close();  // the new file system reaches the image
        if (!st) {
            printf("ext4_mkfs error: %s\n", code_and_reason(st).c_str());
            return kExt4Failed;
        }
    } else {
        printf("Start to Add files to ext4 filesystem.\n");
        // The files go into the file system just made, which is open still and has no
        // journal to replay: the image is written and synced once, at the end.
        if (args.print) printf("mount_point, %s\n", args.mount_point.c_str());
        // The image is closed whatever the add did, so that it stays consistent.
        bool added = ext4_tool_add_files(volume, plan, args.print);
        // ext4_tool_umount is called before added is tested, so the volume is unmounted even when
        // adding failed, and either failure gives status 1.
        if (!ext4_tool_umount(volume) || !added) return kExt4Failed;
    }
    printf("\nDone ...\n");
    return 0;
}

int list_image(const ext4_args_t& args)
{
    printf("Start to List files for ext4 filesystem.\n");
    Ext4Volume volume;
    // Listing opens the image through a mount rather than through ext4_mkfs, so it never formats.
    if (!ext4_tool_mount(volume, args.input, args.mount_point, args.print, args.verbose)) return kExt4Failed;
    // The mount point is passed twice, as the volume's name and as the directory to list, so the
    // listing starts at the root it was mounted on.
    bool listed = ext4_tool_ls(volume, args.mount_point, args.mount_point);
    // As in format_and_fill, the unmount runs whatever the listing returned.
    if (!ext4_tool_umount(volume) || !listed) return kExt4Failed;
    printf("\nDone ...\n");
    return 0;
}

}  // namespace

int ext4_parse_args(int argc, char** argv, ext4_args_t& args)
{
    optind = 0;  // full re-initialisation of getopt, also for a second parse in one process
    int opt;
    // The letters followed by a colon take a value, either attached or as the next argument.
    while ((opt = getopt_long(argc, argv, "i:b:e:d:m:wvxlp", kLongOptions, nullptr)) != -1) {
        switch (opt) {
        case 'i': args.input = optarg; break;
        // With number_of, -b abc gives 0, which the block size check in ext4_tool_main then
        // refuses.
        case 'b': args.block_size = number_of(optarg); break;
        case 'e': args.fs_type = number_of(optarg); break;
        case 'd':
            args.data = optarg;
            args.has_data = true;
            break;
        case 'm': args.mount_point = optarg; break;
        case 'w': args.wpart = true; break;
        case 'v': args.verbose = true; break;
        // Parsing stops here, so options after -x are never looked at.
        case 'x': return kExt4ParseVersion;
        case 'l': args.list = true; break;
        case 'p': args.print = true; break;
        // getopt_long returns '?' for an unknown option and also when a value is missing.
        default: return kExt4ParseError;
        }
    }
    return kExt4ParseOk;
}

int ext4_tool_main(int argc, char** argv)
{
    ext4_args_t args;
    int parsed = ext4_parse_args(argc, argv, args);
    if (parsed == kExt4ParseVersion) {
        printf("2.0.1\n");
        return 0;
    }
    if (parsed == kExt4ParseError) {
        printf("%s", kUsage);
        printf("parse_opt error\n");
        return kExt4Failed;
    }
    // Only these three sizes are accepted; the default of 4096 passes without -b.
    if (args.block_size != 1024 && args.block_size != 2048 && args.block_size != 4096) {
        printf("parse_opt: block_size = %d unsupported\n", args.block_size);
        printf("parse_opt error\n");
        return kExt4Failed;
    }
    // With fs_type defaulting to 4, only an explicit -e can fall outside this range.
    if (args.fs_type < kFsTypeExt2 || args.fs_type > kFsTypeExt4) {
        printf("parse_opt: fs_type = %d unsupported\n", args.fs_type);
        printf("parse_opt error\n");
        return kExt4Failed;
    }
    // Windows partition mode is always refused here, once the other options are known to be valid.
    if (args.wpart) {
        printf("open_winpartition: this mode should be used only under windows !\n");
        printf("open_filedev error\n");
        return kExt4Failed;
    }
    // A listing opens the image read-only; formatting needs it writable.
    if (!check_image_file(args.input, !args.list)) return kExt4Failed;
    // The log level is raised only after every check has passed.
    if (args.verbose) g_log_level = 3;
    return args.list ? list_image(args) : format_and_fill(args);
}

int ext4(int argc, char** argv)
{
    // The entry under which the command table calls the ext4 command.
    return ext4_tool_main(argc, argv);
}
