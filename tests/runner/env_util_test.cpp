#include <gmock/gmock.h>

#include <fstream>

#include "platform/env.h"
#include "platform/folders.h"
#include "runner/env_util.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace runner;

namespace {

std::u16string Join(std::u16string path, std::u16string_view part) {
    path.push_back(platform::folders::kSeparator);
    return path.append(part);
}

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
        ScopedEnv unset(platform::env::kProgramDataVar, std::nullopt);
        EXPECT_EQ(ProgramDataDir(), platform::folders::kDefaultProgramData);
    }
    ScopedEnv set(platform::env::kProgramDataVar, u"/srv/machine");
    EXPECT_EQ(ProgramDataDir(), u"/srv/machine");
    EXPECT_EQ(GetEnvVar(platform::env::kProgramDataVar), u"/srv/machine");
}

}  // namespace
