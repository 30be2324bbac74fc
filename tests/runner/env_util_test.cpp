/*
 * Checks folder creation and the lookup of the program data folder, with real directories in a
 * temporary place and environment variables overridden for one scope at a time. On POSIX it also
 * checks that the child of a death test sees the same data folder as its parent.
 */
#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/env.h"
#include "platform/folders.h"
#include "runner/env_util.h"
#include "runner/text_util.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace runner;

namespace {

std::u16string Join(std::u16string path, std::u16string_view part) {
    path.push_back(platform::folders::kSeparator);
    return path.append(part);
}

// Success means that a directory is there afterwards, whoever made it. A plain file at the end of
// the path or in the middle of it is a failure, as is an empty path.
TEST(RunnerFolders, MakeDirsCreatesMissingParentsAndToleratesExisting) {
    TempDir dir;
    std::u16string deepest = Join(Join(Join(dir.u16(), u"a"), u"b"), u"c");
    EXPECT_TRUE(MakeDirs(deepest));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b" / "c"));
    EXPECT_TRUE(MakeDirs(deepest)) << "an existing folder counts";

    std::ofstream(dir.path() / "a" / "file") << "x";
    EXPECT_FALSE(MakeDirs(Join(dir.u16(), u"a") + platform::folders::kSeparator + u"file"));
    EXPECT_FALSE(MakeDirs(Join(Join(Join(dir.u16(), u"a"), u"file"), u"below")));
    EXPECT_FALSE(MakeDirs(u""));
}

TEST(RunnerFolders, ProgramDataDirFallsBackToTheDefault) {
    {
        // The block ends this override before the next one on the same variable begins.
        ScopedEnv unset(platform::env::kProgramDataVar, std::nullopt);
        EXPECT_EQ(ProgramDataDir(), platform::folders::kDefaultProgramData);
    }
    ScopedEnv set(platform::env::kProgramDataVar, u"/srv/machine");
    EXPECT_EQ(ProgramDataDir(), u"/srv/machine");
    EXPECT_EQ(GetEnvVar(platform::env::kProgramDataVar), u"/srv/machine");
}

#ifndef _WIN32
// A death test's child ends without its clean-up: it works in its parent's folders (the XDG ones,
// which only the POSIX build reads), which the parent removes. Folders of its own would be left.
TEST(TestFolders, ADeathTestsChildWorksInItsParentsFolders) {
    // In this style the child runs the test program again from its start, so it goes through the
    // program's set-up a second time; that is where folders of its own could come from.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string parent = WideToUtf8(platform::env::Get(u"XDG_DATA_HOME"));
    ASSERT_FALSE(parent.empty());
    // The parent matches the child's stderr; the brackets make it compare the whole value, so a
    // longer path that merely contains the parent's would not pass.
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "[%s]\n",
                         WideToUtf8(platform::env::Get(u"XDG_DATA_HOME")).c_str());
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "\\[" + parent + "\\]");
}
#endif

}  // namespace
