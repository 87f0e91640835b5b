// Test frame of the flash tests: a scratch directory per case with the scripted fake
// debugger installed there under the toolchain's debugger name.
#pragma once

#include <string>
#include <vector>

#include "unit/support/peers.h"
#include "unit/support/scratch.h"

class FlashTest : public ScratchTest {
protected:
    void TearDown() override;

    // The fake debugger's behaviour (a JSON object, see tests/fakes/fake_gdb.cpp) and the
    // directory to give the programmer as its toolchain path; its command log starts
    // empty.
    std::string fakeDebugger(const std::string& script_json = "{}");
    // The command lines the fake debugger received.
    std::vector<std::string> commands() const;
    // Where the build put the host driver with an erase unit.
    static std::string eraseUnitDriver();
};
