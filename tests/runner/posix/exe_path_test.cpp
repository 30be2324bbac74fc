#include <gmock/gmock.h>

#include <cstdlib>
#include <fstream>

#include "runner/env_util.h"
#include "runner/text_util.h"
#include "support/temp_dir.h"

using namespace runner;

namespace {

// Runs a copy of the probe program from a folder deeper than 260 characters; it prints its own
// ExePath, which must come back whole.
TEST(RunnerFolders, ExePathReturnsLongPathsWhole) {
    std::filesystem::path probe = std::filesystem::path(ExePath()).parent_path() / "exe_path_probe";
    ASSERT_TRUE(std::filesystem::exists(probe)) << "the probe program is built beside the tests";

    TempDir dir;
    std::filesystem::path deep = dir.path();
    while (deep.native().size() < 300) deep /= std::string(40, 'd');
    std::filesystem::create_directories(deep);
    std::filesystem::path copy = deep / probe.filename();
    std::filesystem::copy_file(probe, copy);

    std::filesystem::path output = dir.path() / "out.txt";
    std::string command = "'" + copy.string() + "' > '" + output.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(output);
    std::string printed;
    std::getline(in, printed);
    EXPECT_EQ(printed, copy.string());
}

}  // namespace
