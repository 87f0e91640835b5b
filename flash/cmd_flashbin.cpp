// The flashbin command: writes a host file at a flash address, reads bytes from an
// address into a host file, or erases the chip or a range, through the debugger and
// a driver file, optionally in one area of an eMMC device.
#include "flash/cmd_flashbin.h"

#include <sys/stat.h>

#include <cstdio>

#include "app/command_shape.h"
#include "app/commands.h"
#include "app/common.h"
#include "app/console.h"
#include "app/host_files.h"
#include "app/same_file.h"
#include "flash/flash_options.h"
#include "flash/flash_range.h"
#include "flash/flash_session.h"
#include "flash/package_programming.h"

// The four operations are alternatives; the driver file is required here, and -z picks the eMMC
// area that reads, writes and range erases use.
opt::NodePtr flashbin_grammar(flashbin_args_t& a)
{
    return opt::group({
        opt::one_of({
            opt::option({"-w", "--write"})
                .set(a.write)
                .value("input binary file", a.in_file)
                .value("write address", a.address)
                .doc("write data with address to device"),
            opt::option({"-r", "--read"})
                .set(a.read)
                .value("output binary file", a.out_file)
                .value("read address", a.address)
                .value("data length", a.length)
                .doc("read data with address from device"),
            erase_chip_option(a.erase_chip),
            erase_range_option(a.erase_range, a.range_start, a.range_end),
        }),
        driver_file_option(a.elf).required(),
        verify_option(a.verify),
        toolchain_option(a.toolchain),
        init_file_option(a.init_file),
        opt::option({"-z", "--area"}).value("area", a.area).doc("emmc partition area, 0:user,1:boot1,2:boot2"),
        debug_option(a.debug),
    });
}

namespace {

// Areas run from 0 up to EMMC_AREA_RPMB; parse_numbers refuses anything above it.
constexpr uint64_t kMaxEmmcArea = EMMC_AREA_RPMB;

// The numbers of the command line, parsed and checked before the debugger starts.
struct flashbin_numbers_t {
    uint64_t address = 0, length = 0;
    int flash_index = kNoFlashIndex;  // or the eMMC area chosen
};

// Parses and checks every number the chosen operation needs, so bad input fails before the
// debugger starts; each later step runs only while status holds, so the first failure is the one
// returned.
Status parse_numbers(const flashbin_args_t& a, flashbin_numbers_t* n)
{
    Status status;
    if (!a.area.empty()) {
        uint64_t area = 0;
        // Only plain decimal digits reach ParseNumber: "2" gives area 2, while "+2" or " 2" are
        // refused here.
        if (a.area.find_first_not_of("0123456789") != std::string::npos || !ParseNumber(a.area, &area) ||
            area > kMaxEmmcArea)
            return Status::failure(kRangeNotNumber, "The eMMC area `" + a.area + "` is not one of 0 to 3.");
        n->flash_index = static_cast<int>(area);
    }
    if (a.write) {
        status = parse_flash_number("write address", a.address, &n->address);
        struct stat st;
        // The write's length is the input file's size, taken by stat; the range is checked only
        // when stat succeeds.
        if (status && stat(a.in_file.c_str(), &st) == 0) status = check_flash_range(n->address, st.st_size);
    } else if (a.read) {
        status = parse_flash_number("read address", a.address, &n->address);
        if (status) status = parse_flash_number("data length", a.length, &n->length);
        if (status) status = check_flash_range(n->address, n->length);
    } else if (a.erase_range) {
        // The parsed start and length only check the range: work passes the original texts to
        // eraseRange.
        status = parse_erase_range(a.range_start, a.range_end, &n->address, &n->length);
    }
    return status;
}

// Runs inside the debugger session; the first flag set picks the operation, and with none set the
// session ends with nothing done and reports success.
bool work(const flashbin_args_t& a, const flashbin_numbers_t& n, FlashProgrammer& p)
{
    if (n.flash_index != kNoFlashIndex) printf("-->emmc area:%d\n", n.flash_index);
    if (a.read) {
        MSG_OK("Read 0x%llx[%lld] to %s", static_cast<unsigned long long>(n.address),
               static_cast<long long>(n.length), a.out_file.c_str());
        return p.read(a.out_file, n.length, n.address, n.flash_index);
    }
    if (a.write) {
        MSG_OK("Write %s to 0x%llx", a.in_file.c_str(), static_cast<unsigned long long>(n.address));
        if (programBinFile(p, a.in_file, n.address, a.verify, n.flash_index)) return true;
        MSG_ERROR("burn image failed.");
        return false;
    }
    if (a.erase_chip) return p.eraseChip();
    // Unlike chip erase, the range erase goes to the chosen eMMC area, or kNoFlashIndex without
    // -z.
    if (a.erase_range) return p.eraseRange(a.range_start, a.range_end, n.flash_index);
    return true;
}

int flashbin_run(flashbin_args_t& a)
{
    if (a.debug) g_log_level = 3;
    // Checked first, so a missing input file reports itself rather than passing parse_numbers with
    // its range unchecked.
    if (a.write && !file_exists(a.in_file)) {
        MSG_ERROR("%s is not existed.", a.in_file.c_str());
        return -1;
    }
    flashbin_numbers_t numbers;
    Status parsed = parse_numbers(a, &numbers);
    if (!parsed) {
        MSG_ERROR("%s", parsed.reason.c_str());
        return -1;
    }
    // What is read is appended to the file: never to one the run reads.
    if (a.read && !output_apart_from_inputs(a.out_file, {a.elf, a.init_file})) return -1;
    // The chip name is empty here; the session gets the driver file the grammar requires.
    const flash_session_t session{a.toolchain, "", a.elf, a.init_file};
    return run_flash_session(session, [&](FlashProgrammer& p) { return work(a, numbers, p); });
}

}  // namespace

int flashbin(int argc, char** argv)
{
    return run_command(argc, argv, flashbin_grammar, flashbin_run);
}
