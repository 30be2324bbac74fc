#include <windows.h>
#include <gmock/gmock.h>

#include <string>

#include "platform/win/probe_process.h"

namespace {

// The runner killed outright (no destructor runs) still takes its core with it: the system
// closes the job with the process.
TEST(ChildProcessWin, TheChildEndsWhenItsParentDies) {
    Probe spawner(L"spawn");
    ASSERT_TRUE(spawner.started());
    const DWORD id = static_cast<DWORD>(std::stoul(spawner.ReadLine()));
    HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, id);
    ASSERT_TRUE(child);
    EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(TerminateProcess(spawner.handle(), 9));
    spawner.Wait();
    EXPECT_EQ(WaitForSingleObject(child, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(child);
}

}  // namespace
