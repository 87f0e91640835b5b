#include "flash/flash_session.h"

#include "app/console.h"

int run_flash_session(const flash_session_t& session, const std::function<bool(FlashProgrammer&)>& work)
{
    FlashProgrammer programmer(session.toolchain);
    if (!programmer.start(session.chip, session.driver, session.init_file)) {
        MSG_ERROR("gdb load error!");
        return -1;
    }
    const bool done = programmer.init() && work(programmer) && programmer.uninit();
    programmer.quit();
    return done ? 0 : -1;
}
