// The lfs command: makes a littlefs image from a directory (-c), lists one (-l) or
// unpacks one into a directory (-u).
#include "fsimage/cmd_lfs.h"

#include "app/command_shape.h"
#include "app/commands.h"
#include "app/console.h"
#include "fsimage/lfs_image_tool.h"

// The image file comes first; the options follow in any order.
opt::NodePtr lfs_grammar(lfs_args_t& a)
{
    // The image name comes first; then the group holds one of -l, -c or -u, the required -s, and
    // the optional tuning values, each stored in a as text.
    return opt::sequence({
        opt::value("fs image file", a.image),
        opt::group({
            opt::one_of({
                opt::option({"-l", "--list"}).set(a.list).doc("list files in littlefs image"),
                opt::option({"-c", "--create"})
                    .set(a.create)
                    .value("pack dir", a.create_dir)
                    .doc("create littlefs image from a directory"),
                opt::option({"-u", "--unpack"})
                    .set(a.unpack)
                    .value("unpack dir", a.unpack_dir)
                    .doc("unpack littlefs image to a directory"),
            }),
            opt::option({"-s", "--size"}).value("fs size", a.size).doc("file system size, in bytes").required(),
            opt::option({"-b", "--block"}).value("block size", a.block).doc("fs block size, in bytes, default is 4096"),
            opt::option({"-p", "--prog"}).value("page size", a.page).doc("fs page size, in bytes, default is 256"),
            opt::option({"-r", "--read"}).value("read size", a.read).doc("fs read size, in bytes"),
            opt::option({"-y", "--cycles"}).value("block cycles", a.cycles).doc("fs block cycles, default is 50000"),
            opt::option({"-h", "--cache"})
                .value("cache size", a.cache)
                .doc("fs cache size, in bytes, default as page size"),
            opt::option({"-k", "--lookahead"})
                .value("lookahead size", a.lookahead)
                .doc("fs lookahead size, default is 16"),
            opt::option({"-d", "--debug-print"}).set(a.debug).doc("print the debug info"),
        }),
    });
}

namespace {

// Each operation that fails ends the run with its own line and -1.
int lfs_run(lfs_args_t& a)
{
    // The log level is raised before any operation runs, so their debug output shows.
    if (a.debug) g_log_level = 3;
    // The sizes are handed on as the text the user gave; the lfs image functions read them.
    if (a.list && !ListLfsImage(a.image, a.block, a.page, a.read, a.size, a.cache, a.cycles, a.lookahead)) {
        MSG_ERROR("List littleFS: %s failed!", a.image.c_str());
        return -1;
    }
    // Create is tried only after a requested listing has succeeded, because each failure returns
    // at once.
    if (a.create &&
        !CreateLfsImage(a.image, a.create_dir, a.block, a.page, a.read, a.size, a.cache, a.cycles, a.lookahead)) {
        MSG_ERROR("Create littleFS: %s failed!", a.image.c_str());
        return -1;
    }
    // Unpack comes last, so with several flags set, the image it reads is the one create just
    // made.
    if (a.unpack &&
        !UnpackLfsImage(a.image, a.unpack_dir, a.block, a.page, a.read, a.size, a.cache, a.cycles, a.lookahead)) {
        MSG_ERROR("Unpack littleFS: %s failed!", a.image.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

// The grammar and lfs_run are handed to run_command, which fills an lfs_args_t from argv and runs
// it.
int lfs(int argc, char** argv)
{
    return run_command(argc, argv, lfs_grammar, lfs_run);
}
