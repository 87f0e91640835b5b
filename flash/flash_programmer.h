// One debugger run that programs, reads back, erases and verifies a board's flash:
// the target toolchain's debugger runs a flash driver in target RAM, stopped at its
// label `__bkpt_label` between requests; each request is written into the driver's
// variables (g_func, g_dstAddress, g_length, g_checksum, g_flashIndex), run once
// around its loop, and judged by g_error. Data moves through the driver's g_rwBuffer
// by way of files in a private working directory.
//
// Every operation returns false after one red line that says what failed: a
// debugger that does not answer in time, an error record, a driver error (its own
// plain line), a range beyond 4 GiB. Progress and request lines are plain.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "flash/driver_elf.h"
#include "flash/gdb_dialogue.h"
#include "flash/work_dir.h"
#include "image/package_records.h"

// Driver request codes.
enum flash_func_t : uint32_t {
    FLASH_FUNC_READ_ID = 0,
    FLASH_FUNC_PROGRAM = 1,
    FLASH_FUNC_READ = 2,
    FLASH_FUNC_ERASE = 3,
    FLASH_FUNC_CHIP_ERASE = 4,
    FLASH_FUNC_UNINIT = 5,
    FLASH_FUNC_VERIFY = 6,
    FLASH_FUNC_SET_INDEX = 7,
};

// g_error of the first row of the driver's error table; the rows go down from it.
constexpr int32_t FLASH_ERROR_FIRST = -200;

struct progress_style_t;

constexpr char kDefaultGdb[] = "zevo-abiv2-elf-gdb";
constexpr char kRiscvGdb[] = "riscv64-unknown-elf-gdb";

// The flash a request works on: an eMMC area (0 to 3), selected before each request of
// that area, or kNoFlashIndex for flash that has no areas.
constexpr int kNoFlashIndex = -1;

class FlashProgrammer {
public:
    explicit FlashProgrammer(const std::string& toolchainPath);
    ~FlashProgrammer();  // a debugger still running is told to quit
    FlashProgrammer(const FlashProgrammer&) = delete;
    FlashProgrammer& operator=(const FlashProgrammer&) = delete;

    // Chooses the driver (the file given, else the built-in one of `chip`), reads it
    // and checks that the debugger can be started on it: everything that can refuse a
    // run before a debugger exists. Once per object.
    bool prepare(const std::string& chip, const std::string& driverFile, const std::string& initFile);
    // Starts the debugger on the prepared driver and waits for the board to be
    // reported stopped.
    bool start();
    // Loads the driver and runs it to its label.
    bool init();

    bool readId();
    bool program(const uint8_t* data, uint64_t length, uint64_t address, bool verify, int flashIndex);
    // Appends `length` bytes from `address` to `file`, only once all of them were read.
    bool read(const std::string& file, uint64_t length, uint64_t address, int flashIndex);
    // The length is raised to the driver's erase unit.
    bool erase(uint64_t address, uint64_t length, int flashIndex);
    // The range from `start` to `end` (exclusive) as number texts.
    bool eraseRange(const std::string& start, const std::string& end, int flashIndex);
    bool eraseChip();
    bool uninit();
    void quit();

    bool started() const { return gdb.running(); }
    // False once the debugger missed a reply or ended: no further request can reach
    // the driver.
    bool debuggerAnswers() const { return gdb.answering(); }
    const driver_elf_t& driver() const { return elf; }

private:
    bool useDriver(const std::string& chip, const std::string& driverFile);
    bool set(const char* name, uint32_t value);
    bool step();
    bool checkError();
    bool setFlashIndex(int flashIndex);
    bool request(flash_func_t func, uint32_t address, uint32_t length, int flashIndex);
    bool programChunk(const uint8_t* bytes, uint32_t n, uint32_t address, bool verify, int flashIndex);
    bool readChunk(uint32_t address, uint32_t n, uint64_t* dumped, int flashIndex);
    bool appendDump(const std::string& file, uint64_t length);
    uint64_t chunkSize(uint64_t remaining) const;
    // Calls `chunk` for each buffer-sized piece of the transfer, in order, with the
    // progress line; false at the first piece that fails.
    bool inChunks(const progress_style_t& style, uint64_t address, uint64_t length,
                  const std::function<bool(uint64_t offset, uint32_t n)>& chunk);

    std::string driverPath;
    std::string gdbProgram;
    std::string toolchainPath;
    std::string initFile;  // the debugger's init file, or empty for its own default
    bool prepared = false;  // a driver is chosen and read, and no debugger was started on it yet
    driver_elf_t elf;
    GdbDialogue gdb;
    WorkDir work;
    std::string transferFile;  // written before each program chunk, restored into g_rwBuffer
    std::string dumpFile;      // g_rwBuffer appended after each read chunk
};
