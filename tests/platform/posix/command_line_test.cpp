/*
 * Round-trips arguments through a real child process: the probe prints what it read from its
 * command line, and the test compares that with what it passed.
 */
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "platform/posix/probe_process.h"

namespace {

// The probe prints the arguments it reads back from its own command line.
std::vector<std::string> ArgumentsSeenBy(const std::vector<std::string>& given) {
    std::vector<std::string> all = {"args"};
    all.insert(all.end(), given.begin(), given.end());
    Probe probe(all);
    std::vector<std::string> seen;
    if (!probe.started()) return seen;
    // ReadLine gives an empty string at end of output, so without the size cap a probe that died
    // before "end" would loop here for ever.
    for (std::string line = probe.ReadLine(); line != "end" && seen.size() <= all.size();
         line = probe.ReadLine()) {
        seen.push_back(line);
    }
    return seen;
}

TEST(CommandLine, ArgumentsComeAsGivenAfterTheProgram) {
    const std::vector<std::string> given = {"", "two words", "-style", "中文", "--tray"};
    std::vector<std::string> expected = {"args"};
    expected.insert(expected.end(), given.begin(), given.end());
    EXPECT_EQ(ArgumentsSeenBy(given), expected);
}

}  // namespace
