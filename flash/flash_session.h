// One debugger run of the flash and flashbin commands: choose and read the driver,
// ask for the debug server when there is no init file (gdbinit_prompt.h), start the
// debugger on the driver, load it, do one piece of work, un-initialise the driver and quit. The
// driver is un-initialised whether the work succeeded or not, so that a failed
// erase, program or read does not leave the board's flash controller set up; only a
// debugger that no longer answers (a driver that never came back to its label)
// cannot take the request.
#pragma once

#include <functional>
#include <string>

#include "flash/flash_programmer.h"

struct flash_session_t {
    std::string toolchain;
    std::string chip;       // chooses the built-in driver when no driver file is given
    std::string driver;     // a driver file, or empty
    std::string init_file;  // the debugger's init file, or empty for .gdbinit
};

// 0 when the work was done and the driver un-initialised, else -1 after the lines
// that say why.
int run_flash_session(const flash_session_t& session, const std::function<bool(FlashProgrammer&)>& work);
