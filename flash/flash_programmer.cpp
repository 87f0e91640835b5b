/*
 * Drives a flash driver in target RAM through the debugger. prepare picks and parses the driver
 * ELF and creates the working files, start launches the debugger on it, init loads it and runs it
 * to its label, and then each request sets g_func and its operands, steps once past the label and
 * reads g_error. Program and read split their range into chunks no larger than the driver's
 * buffer, which move through g_rwBuffer by way of the transfer file or the dump file. prepare must
 * succeed before start, and each prepare allows one start.
 */
#include "flash/flash_programmer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/console.h"
#include "app/host_files.h"
#include "flash/flash_drivers.h"
#include "flash/flash_range.h"

namespace {

// Row k belongs to the g_error value FLASH_ERROR_FIRST - k, so -200 is the first row and -208 the
// last; checkError indexes the table that way.
const char* const flash_error_table[] = {
    "Fail to initialize flash.", "Fail to read flash ID.",      "Fail to program.",
    "Fail to read contents from flash.", "Fail to erase flash.", "Fail to chip erase flash.",
    "Fail to un-initialize flash.",      "Fail to check sum.",   "Fail to set flash index.",
};
// The row count, nine here, bounds the index that checkError computes.
constexpr uint32_t kFlashErrorCount = sizeof flash_error_table / sizeof flash_error_table[0];

constexpr uint32_t kPsrValue = 0xC0000000;
// step moves pc forward by this much before resuming, so the driver leaves its label and runs the
// request instead of stopping there again.
constexpr uint32_t kStopInstructionBytes = 2;  // the no-op at the label
// The highest eMMC area that setFlashIndex accepts.
constexpr uint32_t kMaxEmmcArea = EMMC_AREA_RPMB;

// The directory is put in front only when the path is a directory; otherwise the bare name is left
// for the PATH search.
std::string in_toolchain(const std::string& toolchain, const char* program)
{
    return is_directory(toolchain) ? toolchain + "/" + program : program;
}

// Where `program` (from in_toolchain) was looked for, for a debugger that would not start.
std::string debugger_search(const std::string& program, const std::string& toolchain)
{
    // A slash can only come from in_toolchain adding the directory, so PATH played no part.
    if (program.find('/') != std::string::npos)
        return "it was looked for in the toolchain directory " + toolchain + " (-p)";
    const char* path = getenv("PATH");
    std::string where = path ? std::string("it was looked for in the directories of PATH (") + path + ")"
                             : std::string("it was looked for through PATH, which is not set");
    // A non-empty toolchain that gets here was not a directory, since in_toolchain would otherwise
    // have added a slash.
    return toolchain.empty() ? where : "the toolchain path " + toolchain + " (-p) is not a directory, so " + where;
}

void backspaces(int n)
{
    for (int i = 0; i < n; ++i) putchar('\b');
}

int percent(uint64_t done, uint64_t length)
{
    // A zero length reports 100 and avoids dividing by zero; e.g. 0x3000 done of 0x8000 gives 37.
    return length == 0 ? 100 : static_cast<int>(done * 100 / length);
}

// Cuts a file back to the length it had before a failed append.
void take_back(int fd, off_t size)
{
    // The failure is only logged; the caller prints its own message after it.
    if (ftruncate(fd, size) != 0) MSG_ERROR("Cannot restore the old length of a file: %s", strerror(errno));
}

uint32_t byte_sum(const uint8_t* bytes, uint32_t n)
{
    uint32_t sum = 0;
    // The sum wraps modulo 2^32; programChunk writes it into g_checksum for the verify request.
    for (uint32_t i = 0; i < n; ++i) sum += bytes[i];
    return sum;
}

}  // namespace

// Starts with the default debugger; prepare switches to the RISC-V one when the driver ELF says
// so.
FlashProgrammer::FlashProgrammer(const std::string& toolchain)
    : gdbProgram(in_toolchain(toolchain, kDefaultGdb)), toolchainPath(toolchain)
{
}

FlashProgrammer::~FlashProgrammer()
{
    // GdbDialogue::quit does nothing when no debugger runs, so an object that never started ends
    // quietly.
    quit();
}

bool FlashProgrammer::useDriver(const std::string& chipName, const std::string& driverFile)
{
    // A given file is used where it lies; otherwise the chip's built-in image is written into the
    // work directory as flash.elf, giving the debugger a path to load.
    if (!driverFile.empty()) {
        if (!is_regular_file(driverFile)) {
            MSG_ERROR("Could not find %s file!", driverFile.c_str());
            return false;
        }
        driverPath = driverFile;
    } else {
        const flash_driver_t* row = find_flash_driver(chipName);
        if (!row) {
            MSG_ERROR("There is no built-in flash driver for chip `%s`; name a driver file with -f.", chipName.c_str());
            return false;
        }
        // createFile fills in driverPath, and rewrite then writes the image bytes to that path.
        if (!ok_else_print(work.createFile("flash.elf", &driverPath)) ||
            !ok_else_print(work.rewrite(driverPath, row->image, row->size)))
            return false;
    }
    // Both sources go through the same parser, which fills elf with isRiscv, bufferAddress,
    // bufferSize and eraseUnit, all used by later requests.
    Status parsed = parseDriverElfFile(driverPath, &elf);
    if (!parsed) {
        MSG_ERROR("%s", parsed.reason.c_str());
        MSG_ERROR("Elf file parser failed.");
        return false;
    }
    return true;
}

bool FlashProgrammer::prepare(const std::string& chipName, const std::string& driverFile,
                              const std::string& debuggerInitFile)
{
    // A work path that is already set means prepare ran before, whether or not it succeeded, so a
    // second call is refused.
    if (!work.path().empty()) return false;  // one run per object
    if (!ok_else_print(work.create()) || !ok_else_print(work.createFile("program_data.bin", &transferFile)) ||
        !ok_else_print(work.createFile("read_data.bin", &dumpFile)))
        return false;
    if (!useDriver(chipName, driverFile)) return false;
    initFile = debuggerInitFile;
    // A RISC-V driver needs its own debugger and a named init file; returning here leaves prepared
    // false, so start refuses.
    if (elf.isRiscv) {
        MSG_OK("I am RISC-V");
        gdbProgram = in_toolchain(toolchainPath, kRiscvGdb);
        if (initFile.empty()) {
            MSG_ERROR("Please specify gdb config file.\ne.g. add option [-x gdbinit]");
            return false;
        }
    }
    prepared = true;
    return true;
}

bool FlashProgrammer::start()
{
    // prepared is cleared before the debugger starts, so a second start is refused whatever the
    // first one's outcome.
    if (!prepared) return false;
    prepared = false;
    // Shows which debugger file runs, but only when a toolchain path was given.
    if (!toolchainPath.empty()) printf("%s\n", gdbProgram.c_str());
    // The MI interpreter makes the debugger reply in the records that GdbDialogue parses; -x and
    // the init file are added only when one is named.
    std::vector<std::string> args = {"--interpreter", "mi", driverPath};
    if (!initFile.empty()) args.insert(args.end(), {"-x", initFile});
    Status started = gdb.start(gdbProgram, args);
    if (!started) {
        printf("Cannot start the debugger %s (%s); %s.\n", gdbProgram.c_str(), started.reason.c_str(),
               debugger_search(gdbProgram, toolchainPath).c_str());
        return false;
    }
    // The console records up to the reading of the driver's symbols (older debuggers
    // end it with "done.", current ones print only its start), then the stop the
    // target command of the init file reports.
    Status status = elf.isRiscv ? Status::success() : gdb.waitFor("~\"", {"done.", "Reading symbols from"});
    if (status) status = gdb.waitFor("*stopped", {"*stopped"});
    if (status) return true;
    // Only a timeout gets the connection hints; any other failure shows the dialogue's reason.
    if (status.code == kDebuggerTimedOut) {
        MSG_ERROR("GDB lost connection! \n1\u3001please make sure Nexprobe connect the board sucessfully.\n"
                  "2\u3001please make sure file gdbinitflash(or .gdbinit or gdbinit) use correct "
                  "\"target remote [hostip]:[port]\"\n");
    } else {
        MSG_ERROR("%s", status.reason.c_str());
    }
    return false;
}

bool FlashProgrammer::init()
{
    // Each step runs only if the one before it succeeded: load the driver, set $psr, put a
    // hardware breakpoint on the label, then run until it is hit.
    return ok_else_print(gdb.execute("load")) && set("$psr", kPsrValue) &&
           ok_else_print(gdb.execute("hb __bkpt_label")) && ok_else_print(gdb.resume());
}

bool FlashProgrammer::set(const char* name, uint32_t value)
{
    return ok_else_print(gdb.setVariable(name, value));
}

bool FlashProgrammer::step()
{
    int64_t pc = 0;
    if (!ok_else_print(gdb.printValue("$pc", &pc))) return false;
    // pc is read as a signed 64-bit value; the bound keeps pc + 2 within 32 bits, so 0xFFFFFFFD
    // passes and 0xFFFFFFFE is refused.
    if (pc < 0 || pc > static_cast<int64_t>(UINT32_MAX - kStopInstructionBytes)) {
        MSG_ERROR("The driver stopped at 0x%llx, beyond the 32-bit addresses a driver runs at.",
                  static_cast<unsigned long long>(pc));
        return false;
    }
    return set("$pc", static_cast<uint32_t>(pc) + kStopInstructionBytes) && ok_else_print(gdb.resume());
}

bool FlashProgrammer::checkError()
{
    int64_t value = 0;
    if (!ok_else_print(gdb.printValue("g_error", &value))) return false;
    // Both signed and unsigned 32-bit readings are accepted; -200 and 4294967096 both become -200
    // below.
    if (value < INT32_MIN || value > static_cast<int64_t>(UINT32_MAX)) {
        MSG_ERROR("The driver's g_error shows %lld, which is no 32-bit value.", static_cast<long long>(value));
        return false;
    }
    const int32_t error = static_cast<int32_t>(static_cast<uint32_t>(value));
    if (error == 0) return true;
    // The unsigned subtraction turns -200 into k 0 and -208 into 8; an error above -200, such as
    // -1, wraps to a huge k and is reported as undefined with that number.
    const uint32_t k = static_cast<uint32_t>(FLASH_ERROR_FIRST) - static_cast<uint32_t>(error);
    if (k < kFlashErrorCount)
        printf("%s\n", flash_error_table[k]);
    else
        printf("Fail un-define.[%u]\n", k);
    // Flushed so the driver's error line reaches the terminal before any later output.
    fflush(stdout);
    return false;
}

bool FlashProgrammer::setFlashIndex(int flashIndex)
{
    // An area is selected by its own request, which is run and checked before the main request's
    // variables are set.
    if (flashIndex == kNoFlashIndex) return true;
    // Negative values other than kNoFlashIndex, and areas above kMaxEmmcArea, are refused without
    // a word to the debugger.
    if (flashIndex < 0 || static_cast<uint32_t>(flashIndex) > kMaxEmmcArea) {
        MSG_ERROR("eMMC area %d is not one of 0 to %u.", flashIndex, kMaxEmmcArea);
        return false;
    }
    return set("g_flashIndex", static_cast<uint32_t>(flashIndex)) && set("g_func", FLASH_FUNC_SET_INDEX) && step() &&
           checkError();
}

bool FlashProgrammer::request(flash_func_t func, uint32_t address, uint32_t length, int flashIndex)
{
    // Only sets the variables; the caller adds any extras such as g_checksum and then steps.
    return setFlashIndex(flashIndex) && set("g_func", func) && set("g_dstAddress", address) && set("g_length", length);
}

uint64_t FlashProgrammer::chunkSize(uint64_t remaining) const
{
    // A buffer size of zero means no limit, so the whole remainder is one chunk; with 0x1000 and
    // 0x2800 remaining, the chunks are 0x1000, 0x1000 and 0x800.
    return elf.bufferSize == 0 || remaining < elf.bufferSize ? remaining : elf.bufferSize;
}

bool FlashProgrammer::readId()
{
    return set("g_func", FLASH_FUNC_READ_ID) && step() && checkError();
}

bool FlashProgrammer::programChunk(const uint8_t* bytes, uint32_t n, uint32_t address, bool verify,
                                   int flashIndex)
{
    // The chunk goes into the transfer file, and restore then copies that file into target memory
    // at bufferAddress.
    if (!ok_else_print(work.rewrite(transferFile, bytes, n)) ||
        !ok_else_print(gdb.execute("restore " + transferFile + " binary " + std::to_string(elf.bufferAddress))))
        return false;
    if (!request(FLASH_FUNC_PROGRAM, address, n, flashIndex) || !step() || !checkError()) return false;
    if (!verify) return true;
    // Verifying is a second request over the same address and length, carrying the chunk's byte
    // sum, and its result comes back through g_error like any other.
    return request(FLASH_FUNC_VERIFY, address, n, flashIndex) && set("g_checksum", byte_sum(bytes, n)) && step() &&
           checkError();
}

// The progress line of a transfer: its title, then after each full chunk the address
// reached and the share done, each text rubbing out the one before.
struct progress_style_t {
    const char* title;  // padded to the width of the line's start
    const char* address_prefix;
    int width;  // characters of one progress text
};
// Width 15 is "0x", 8 hex digits, ", " and "NN%"; the read style drops the "0x" prefix, which
// gives 13.
constexpr progress_style_t kProgramProgress = {"program                ", "0x", 15};
constexpr progress_style_t kReadProgress = {"read                 ", "", 13};

bool FlashProgrammer::inChunks(const progress_style_t& style, uint64_t address, uint64_t length,
                               const std::function<bool(uint64_t offset, uint32_t n)>& chunk)
{
    printf("%s", style.title);
    fflush(stdout);
    uint64_t done = 0;
    while (done < length) {
        const uint64_t n = chunkSize(length - done);
        // The narrowing holds because program and read check the range below 4 GiB first, and
        // chunkSize never exceeds what remains.
        if (!chunk(done, static_cast<uint32_t>(n))) {
            printf("\n");
            return false;
        }
        done += n;
        // Only a full buffer chunk redraws the progress; a shorter last chunk is left to the final
        // line.
        if (n == elf.bufferSize) {
            backspaces(style.width);
            printf("%s%08x, %02d%%", style.address_prefix, static_cast<uint32_t>(address + done),
                   percent(done, length));
            fflush(stdout);
        }
    }
    // The final line always shows 100%, even for a zero length, where the loop never runs.
    backspaces(style.width);
    printf("%s%08x, 100%%\n", style.address_prefix, static_cast<uint32_t>(address + done));
    return true;
}

bool FlashProgrammer::program(const uint8_t* data, uint64_t length, uint64_t address, bool verify,
                              int flashIndex)
{
    // Checking the range first keeps the 32-bit casts of address + offset below exact.
    if (!ok_else_print(check_flash_range(address, length))) return false;
    return inChunks(kProgramProgress, address, length, [&](uint64_t offset, uint32_t n) {
        return programChunk(data + offset, n, static_cast<uint32_t>(address + offset), verify, flashIndex);
    });
}

// One chunk into g_rwBuffer and from there onto the end of the dump file, which
// must grow by exactly the chunk.
bool FlashProgrammer::readChunk(uint32_t address, uint32_t n, uint64_t* dumped, int flashIndex)
{
    if (!request(FLASH_FUNC_READ, address, n, flashIndex) || !step() || !checkError()) return false;
    // end is computed in 64 bits, so a buffer near the top of the address space does not wrap in
    // the command.
    const uint64_t end = static_cast<uint64_t>(elf.bufferAddress) + n;
    if (!ok_else_print(gdb.execute("append binary memory " + dumpFile + " " + std::to_string(elf.bufferAddress) + " " +
                        std::to_string(end))))
        return false;
    struct stat st;
    // The dump file must be exactly the bytes already dumped plus this chunk; a debugger that
    // saved nothing, or the wrong amount, stops the read here.
    if (stat(dumpFile.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != *dumped + n) {
        MSG_ERROR("The debugger did not save the %u bytes read at 0x%08x.", n, address);
        return false;
    }
    *dumped += n;
    return true;
}

// Appends the whole dump to the user's file; a failed write takes the file back to
// its old length.
bool FlashProgrammer::appendDump(const std::string& file, uint64_t length)
{
    int in = open(dumpFile.c_str(), O_RDONLY | O_CLOEXEC);
    // The user's file is created if it is missing and is only ever appended to.
    int out = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    struct stat st;
    bool done = in >= 0 && out >= 0 && fstat(out, &st) == 0;
    // The old length is kept so that a failure can cut the file back to it.
    const off_t old_size = done ? st.st_size : 0;
    std::vector<uint8_t> buf(1 << 16);
    uint64_t copied = 0;
    while (done && copied < length) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        // An interrupted read is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        // A read that returns 0 before length bytes were copied means the dump fell short, and it
        // counts as a failure.
        done = n > 0 && write(out, buf.data(), static_cast<size_t>(n)) == n;
        if (done) copied += static_cast<uint64_t>(n);
    }
    // errno is saved before take_back and close can overwrite it.
    const int error = errno;
    if (!done && out >= 0) take_back(out, old_size);
    if (in >= 0) close(in);
    if (out >= 0 && close(out) != 0) done = false;
    if (!done) MSG_ERROR("Cannot append to %s: %s", file.c_str(), strerror(error));
    return done;
}

bool FlashProgrammer::read(const std::string& file, uint64_t length, uint64_t address, int flashIndex)
{
    // Emptying the dump file makes its length count only this read's chunks, which readChunk
    // relies on.
    if (!ok_else_print(check_flash_range(address, length)) || !ok_else_print(work.rewrite(dumpFile, nullptr, 0)))
        return false;
    uint64_t dumped = 0;
    // The user's file is touched only after every chunk has been read.
    return inChunks(kReadProgress, address, length,
                    [&](uint64_t offset, uint32_t n) {
                        return readChunk(static_cast<uint32_t>(address + offset), n, &dumped, flashIndex);
                    }) &&
           appendDump(file, dumped);
}

bool FlashProgrammer::erase(uint64_t address, uint64_t length, int flashIndex)
{
    printf("erasing...\n");
    // Rounds up to the erase unit: 0x1800 with a unit of 0x1000 becomes 0x2000, while exact
    // multiples and a unit of 0 stay as they are. The range check comes after, so the rounded
    // length must fit too.
    if (elf.eraseUnit != 0 && length % elf.eraseUnit != 0) length = (length / elf.eraseUnit + 1) * elf.eraseUnit;
    if (!ok_else_print(check_flash_range(address, length))) return false;
    // These casts hold because check_flash_range has just passed.
    return request(FLASH_FUNC_ERASE, static_cast<uint32_t>(address), static_cast<uint32_t>(length), flashIndex) &&
           step() && checkError();
}

bool FlashProgrammer::eraseRange(const std::string& start, const std::string& end, int flashIndex)
{
    uint64_t address = 0, length = 0;
    // parse_erase_range requires start below end and checks the range against 4 GiB; erase rounds
    // the length and checks again.
    if (!ok_else_print(parse_erase_range(start, end, &address, &length))) return false;
    printf("range erasing...[0x%llx--0x%llx]\n", static_cast<unsigned long long>(address),
           static_cast<unsigned long long>(address + length));
    return erase(address, length, flashIndex);
}

bool FlashProgrammer::eraseChip()
{
    printf("chip erasing...\n");
    // A chip erase uses no address, length or area, so only g_func is set.
    return set("g_func", FLASH_FUNC_CHIP_ERASE) && step() && checkError();
}

bool FlashProgrammer::uninit()
{
    // run_flash_session sends this after the work, whether the work succeeded or not, as long as
    // the debugger still answers.
    return set("g_func", FLASH_FUNC_UNINIT) && step() && checkError();
}

void FlashProgrammer::quit()
{
    gdb.quit();
}
