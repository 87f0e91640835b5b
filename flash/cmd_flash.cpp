// The flash command: programs, reads back and erases a board's flash from an image
// package, through the debugger and the flash driver of the package's chip (or a
// driver file). One operation per run, in a debugger run of its own.
#include "flash/cmd_flash.h"

#include <cstdio>

#include "app/command_shape.h"
#include "app/commands.h"
#include "app/console.h"
#include "app/same_file.h"
#include "flash/flash_options.h"
#include "flash/flash_range.h"
#include "flash/flash_session.h"
#include "flash/gdbinit_prompt.h"
#include "flash/package_programming.h"
#include "image/image_package.h"

opt::NodePtr flash_grammar(flash_args_t& a)
{
    return opt::group({
        opt::value("images.zip", a.zip),
        opt::one_of({
            opt::option({"-e", "--erase"}).set(a.erase).value("partition name", a.partition).doc("erase partition"),
            opt::option({"-w", "--write"}).set(a.write).value("partition name", a.partition).doc("write partition"),
            opt::option({"-a", "--all"}).set(a.all).doc("write all data into flash"),
            opt::option({"-r", "--read"})
                .set(a.read)
                .value("partition name", a.partition)
                .value("out file", a.out_file)
                .doc("read partition save to file"),
            erase_chip_option(a.erase_chip),
            erase_range_option(a.erase_range, a.range_start, a.range_end),
        }),
        driver_file_option(a.elf),
        toolchain_option(a.toolchain),
        verify_option(a.verify),
        init_file_option(a.init_file),
        opt::option({"-b", "--reboot"}).set(a.reboot).doc("enable reboot after burning"),
        debug_option(a.debug),
    });
}

namespace {

// One-time-programmable partitions: never verified, never programmed without a file.
bool is_otp(const std::string& name)
{
    return name == "otp" || name == "kp";
}

class FlashRun {
public:
    FlashRun(const flash_args_t& args, const ImagePackage& package)
        : a(args), package(package), session{args.toolchain, package.getChip(), args.elf, args.init_file}
    {
    }

    int run()
    {
        if (a.write) return write();
        if (a.read) return read();
        if (a.erase) return erase();
        if (a.erase_chip) return run_flash_session(session, [](FlashProgrammer& p) { return p.eraseChip(); });
        if (a.erase_range) return eraseRange();
        if (a.all) return all();
        // Without an operation the run only sets up the debugger's init file.
        return ask_debug_server(a.init_file) ? 0 : -1;
    }

private:
    // The partition the user named; "kp" stands for "otp" in a package without "kp".
    bool find(std::string name, PartitionInfo& part) const
    {
        if (name == "kp" && !package.getPartition("kp", part)) name = "otp";
        if (package.getPartition(name, part)) return true;
        MSG_ERROR("there is no partition named `%s`", name.c_str());
        return false;
    }

    int write()
    {
        PartitionInfo part;
        if (!find(a.partition, part)) return -1;
        if (!part.has_image()) {
            if (is_otp(part.name))
                MSG_ERROR("Partition `%s` has no file in the package; nothing is programmed into one-time-programmable "
                          "memory without one.",
                          part.name.c_str());
            else
                MSG_ERROR("Partition `%s` has no file in the package; there is nothing to program.", part.name.c_str());
            return -1;
        }
        // A new image needs the manifest that describes it.
        PartitionInfo imtb;
        const bool with_imtb = !is_otp(part.name) && part.name != "imtb" && package.getPartition("imtb", imtb) &&
                               imtb.has_image();
        const bool verify = a.verify && !is_otp(part.name);
        return run_flash_session(session, [&](FlashProgrammer& p) {
            return programPartition(package, p, part, verify) && (!with_imtb || programPartition(package, p, imtb, verify));
        });
    }

    int read()
    {
        PartitionInfo part;
        if (!package.getPartition(a.partition, part)) {
            MSG_ERROR("there is no partition named `%s`", a.partition.c_str());
            return -1;
        }
        // What is read is appended to the file: never to one the run reads.
        if (!output_apart_from_inputs(a.out_file, {a.zip, a.elf, a.init_file})) return -1;
        return run_flash_session(session, [&](FlashProgrammer& p) {
            printf("read partition: %-8s \taddress: 0x%x, size %u byte\n", part.name.c_str(), part.Start, part.Size);
            return p.read(a.out_file, part.Size, part.Start, flash_index(part));
        });
    }

    int erase()
    {
        PartitionInfo part;
        if (!find(a.partition, part)) return -1;
        return run_flash_session(session,
                                 [&](FlashProgrammer& p) { return p.erase(part.Start, part.Size, flash_index(part)); });
    }

    int eraseRange()
    {
        uint64_t address = 0, length = 0;
        Status range = parse_erase_range(a.range_start, a.range_end, &address, &length);
        if (!range) {
            MSG_ERROR("%s", range.reason.c_str());
            return -1;
        }
        return run_flash_session(session, [&](FlashProgrammer& p) {
            return p.eraseRange(a.range_start, a.range_end, kNoFlashIndex);
        });
    }

    // Every partition that has bytes, in package order; the first failure ends the run.
    int all()
    {
        return run_flash_session(session, [&](FlashProgrammer& p) {
            if (!p.readId()) return false;
            for (const PartitionInfo& part : package.getPartitions()) {
                if (!part.has_image()) continue;
                if (!programPartition(package, p, part, a.verify && !is_otp(part.name))) return false;
            }
            return true;
        });
    }

    const flash_args_t& a;
    const ImagePackage& package;
    const flash_session_t session;
};

int flash_run(flash_args_t& args)
{
    if (args.debug) g_log_level = 3;
    ImagePackage package;
    if (!package.LoadZipFile(args.zip, "", true)) {
        printf("load %s error!\n", args.zip.c_str());
        return -1;
    }
    return FlashRun(args, package).run();
}

}  // namespace

int flash(int argc, char** argv)
{
    return run_command(argc, argv, flash_grammar, flash_run);
}
