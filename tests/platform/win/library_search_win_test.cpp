#include <windows.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/env.h"
#include "platform/process_info.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

fs::path BinFolder() {
    return fs::path(platform::process_info::ExePath()).parent_path();
}

// The library_probe program (from `programFolder`) started in `folder`; its exit code.
DWORD RunProbeIn(const fs::path& folder, const std::wstring& arguments,
                 const fs::path& programFolder = BinFolder()) {
    const std::wstring program = (programFolder / L"library_probe.exe").wstring();
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.wstring().c_str(), &startup, &process))
        return DWORD(-1);
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = DWORD(-1);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return code;
}

// A library of the name the program asks for, planted in the current folder or in a PATH folder:
// neither copy runs inside the program.
class PlantedLibrary : public testing::Test {
  protected:
    // Each place on its own: the current folder comes before PATH in the search.
    template <typename Check>
    void EachPlace(const std::wstring& name, Check check) {
        for (const bool inCurrent : {true, false}) {
            SCOPED_TRACE(inCurrent ? "current folder" : "PATH folder");
            TempDir current, onPath, marks;
            const fs::path marker = marks.path() / "ran";
            ScopedEnv markerVar(u"HALVENOR_PLANTED_MARKER", marker.u16string());
            ScopedEnv path(u"PATH", onPath.u16() + u";" + platform::env::Get(u"PATH"));
            fs::copy_file(BinFolder() / "planted" / "libcrypto-3-x64.dll",
                          (inCurrent ? current.path() : onPath.path()) / name);
            check(current.path());
            std::ifstream in(marker, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "")
                << "the planted library ran";
        }
    }
};

TEST_F(PlantedLibrary, TheCryptoLibraryComesOnlyFromBesideTheProgram) {
    ASSERT_FALSE(fs::exists(BinFolder() / "libcrypto-3-x64.dll")) << "the test needs none there";
    EachPlace(L"libcrypto-3-x64.dll", [](const fs::path& current) {
        // Missing where it ships: no crypto, as with a refused key.
        EXPECT_EQ(RunProbeIn(current, L"crypto"), 1u);
    });
    // Beside the program it is the one taken (this one lacks the functions, so it maps and is
    // refused).
    TempDir program, marks;
    ScopedEnv markerVar(u"HALVENOR_PLANTED_MARKER", (marks.path() / "ran").u16string());
    fs::copy_file(BinFolder() / "library_probe.exe", program.path() / "library_probe.exe");
    fs::copy_file(BinFolder() / "planted" / "libcrypto-3-x64.dll",
                  program.path() / "libcrypto-3-x64.dll");
    EXPECT_EQ(RunProbeIn(marks.path(), L"crypto", program.path()), 1u);
    EXPECT_TRUE(fs::exists(marks.path() / "ran"));
}

TEST_F(PlantedLibrary, TheNarrowedSearchSkipsTheCurrentFolderAndPath) {
    EachPlace(L"halvenor-planted.dll", [](const fs::path& current) {
        EXPECT_EQ(RunProbeIn(current, L"load halvenor-planted.dll"), 1u);
        // A system library still loads by its bare name.
        EXPECT_EQ(RunProbeIn(current, L"load version.dll"), 0u);
    });
}

}  // namespace
