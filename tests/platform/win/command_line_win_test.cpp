#include <windows.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "platform/win/probe_process.h"

namespace {

// The probe prints the arguments it reads back from its own command line, split by the shell's
// rules (quotes group, an empty pair of quotes is an empty argument).
TEST(CommandLineWin, ArgumentsComeAsGivenAfterTheProgram) {
    Probe probe(L"args \"\" \"two words\" -style \u4e2d\u6587 --tray");
    ASSERT_TRUE(probe.started());
    std::vector<std::string> seen;
    for (std::string line = probe.ReadLine(); line != "end" && seen.size() < 10;
         line = probe.ReadLine()) {
        seen.push_back(line);
    }
    EXPECT_THAT(seen, testing::ElementsAre("args", "", "two words", "-style", "中文", "--tray"));
}

}  // namespace
