#include "flash/flash_session.h"

#include "app/console.h"
#include "flash/gdbinit_prompt.h"

int run_flash_session(const flash_session_t& session, const std::function<bool(FlashProgrammer&)>& work)
{
    FlashProgrammer programmer(session.toolchain);
    // A run that cannot go ahead is refused before the user is asked where the debug
    // server listens, and before .gdbinit is written from the answer.
    if (!programmer.prepare(session.chip, session.driver, session.init_file)) {
        MSG_ERROR("gdb load error!");
        return -1;
    }
    if (!ask_debug_server(session.init_file)) return -1;
    if (!programmer.start()) {
        MSG_ERROR("gdb load error!");
        return -1;
    }
    // Only a driver that stands at its label can take the un-initialise request.
    if (!programmer.init()) {
        programmer.quit();
        return -1;
    }
    const bool done = work(programmer);
    bool ended = false;
    if (programmer.debuggerAnswers())
        ended = programmer.uninit();
    else
        MSG_ERROR("The flash driver is not un-initialised: the debugger no longer answers.");
    programmer.quit();
    return done && ended ? 0 : -1;
}
