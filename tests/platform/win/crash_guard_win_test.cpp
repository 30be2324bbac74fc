#include <gmock/gmock.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/win/probe_process.h"
#include "support/temp_dir.h"

namespace {

// The probe installs a hook that appends "x" to a marker file, then writes through a null
// pointer; the hook runs and Windows' own crash handling still ends the process.
TEST(CrashGuardWin, HookRunsAndTheCrashGoesOn) {
    // Inherited by the probe: no crash dialog or debugger for a crash made on purpose.
    SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX);
    TempDir dir;
    const std::filesystem::path marker = dir.path() / "marker";
    EXPECT_EQ(RunProbe(L"crash \"" + marker.wstring() + L"\" null-write"),
              DWORD(EXCEPTION_ACCESS_VIOLATION));
    std::ifstream in(marker, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
}

}  // namespace
