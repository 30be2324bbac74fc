#include <gmock/gmock.h>
#include <signal.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/posix/probe_process.h"
#include "support/temp_dir.h"

namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The probe installs a hook that appends "x" to a marker file, then crashes; the hook must run
// exactly once and the process must still die of its signal.
TEST(CrashGuard, HookRunsOnceAndTheCrashGoesOn) {
    struct Case {
        const char* how;
        int signal;
    };
    const std::vector<Case> cases = {
        {"null-write", SIGSEGV},
        {"abort", SIGABRT},
        {"overflow", SIGSEGV},     // needs the alternate stack
        {"hook-aborts", SIGABRT},  // the hook itself crashes: no second run, no loop
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::filesystem::path marker = dir.path() / "marker";
        const int status = RunProbe({"crash", marker.string(), c.how});
        ASSERT_TRUE(WIFSIGNALED(status)) << c.how << ": status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal) << c.how;
        EXPECT_EQ(ReadAll(marker), "x") << c.how;
    }
}

}  // namespace
