#include <windows.h>
#include <gmock/gmock.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/win/probe_process.h"
#include "support/temp_dir.h"

namespace {

// The probe installs a hook that appends "x" to a marker file, then dies: the hook runs once and
// the process still ends the way it would have.
TEST(CrashGuardWin, HookRunsAndTheCrashGoesOn) {
    // Inherited by the probe: no crash dialog or debugger for a crash made on purpose.
    SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX);
    struct Case {
        const wchar_t* how;
        DWORD exitCode;
    };
    const Case cases[] = {
        {L"null-write", DWORD(EXCEPTION_ACCESS_VIOLATION)},
        {L"abort", 3},        // the C runtime's exit code for abort
        {L"hook-aborts", 3},  // the hook itself dies: no second run, no loop
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.how)));
        TempDir dir;
        const std::filesystem::path marker = dir.path() / "marker";
        Probe probe(L"crash \"" + marker.wstring() + L"\" " + c.how, false);
        ASSERT_TRUE(probe.started()) << "CreateProcessW failed: " << probe.startError();
        probe.CloseInput();
        EXPECT_EQ(probe.Wait(), c.exitCode);
        std::ifstream in(marker, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
    }
}

}  // namespace
