/*
 * Runs the wrappers for environment variables, files, folders and process information against the
 * real system. The environment tests change state that the whole process shares, so they remove
 * their variable at the end, while the file test works in a temporary folder.
 */
#include <gmock/gmock.h>

#include <fstream>

#include "platform/env.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process_info.h"
#include "support/temp_dir.h"

namespace {

TEST(PlatformEnv, SetsReadsAndRemovesVariables) {
    const std::u16string name = u"HALVENOR_TEST_VARIABLE";
    ASSERT_TRUE(platform::env::Set(name, u"值 with spaces"));
    EXPECT_EQ(platform::env::Get(name), u"值 with spaces");
    ASSERT_TRUE(platform::env::Unset(name));
    EXPECT_EQ(platform::env::Get(name), u"");
    // Long enough to show that a read is not cut off at a small fixed buffer.
    ASSERT_TRUE(platform::env::Set(name, std::u16string(5000, u'x')));
    EXPECT_EQ(platform::env::Get(name).size(), 5000u);
    platform::env::Unset(name);
}

// A folder variable counts only with a full path: a relative one would be read against whatever
// folder a process starts in, and a child started elsewhere would look somewhere else.
TEST(PlatformEnv, AFolderVariableCountsOnlyWithAFullPath) {
    const std::u16string name = u"HALVENOR_TEST_FOLDER";
    TempDir dir;
    ASSERT_TRUE(platform::env::Set(name, dir.u16()));
    EXPECT_EQ(platform::env::GetFolder(name), dir.u16());
    for (const std::u16string relative : {u"relative/data", u".", u"data"}) {
        ASSERT_TRUE(platform::env::Set(name, relative));
        EXPECT_EQ(platform::env::GetFolder(name), u"");
    }
    platform::env::Unset(name);
    // An unset variable and a relative path both give an empty string, so a caller cannot tell
    // them apart.
    EXPECT_EQ(platform::env::GetFolder(name), u"");
    EXPECT_TRUE(platform::folders::IsFullPath(dir.u16()));
    EXPECT_FALSE(platform::folders::IsFullPath(u""));
}

TEST(PlatformFiles, QueriesAndCreatesFoldersWithWin32Codes) {
    namespace errors = platform::errors;
    TempDir dir;
    // The temporary stream closes at the end of this statement, so the file exists before it is
    // queried.
    std::ofstream(dir.path() / "file.txt") << "x";
    auto file = platform::files::Query((dir.path() / "file.txt").u16string());
    EXPECT_TRUE(file.exists);
    EXPECT_FALSE(file.directory);
    EXPECT_TRUE(platform::files::Query(dir.u16()).directory);
    EXPECT_FALSE(platform::files::Query((dir.path() / "missing").u16string()).exists);

    std::u16string made = (dir.path() / "made").u16string();
    EXPECT_EQ(platform::files::CreateFolder(made), errors::kSuccess);
    EXPECT_TRUE(platform::files::Query(made).directory);
    // An existing folder is reported as an error, not as success, so a caller that only needs the
    // folder to be there has to accept this code too.
    EXPECT_EQ(platform::files::CreateFolder(made), errors::kAlreadyExists);
    EXPECT_EQ(errors::Last(), errors::kAlreadyExists);
    // Only the last level is created: "no" does not exist, so the call fails instead of making
    // both folders.
    EXPECT_EQ(platform::files::CreateFolder((dir.path() / "no" / "parent").u16string()),
              errors::kPathNotFound);
}

TEST(PlatformProcessInfo, KnowsTheProgramAndItsUser) {
    std::u16string exe = platform::process_info::ExePath();
    // Ties the test to the name of its own program: renaming the executable breaks this line.
    EXPECT_NE(exe.find(u"platform_test"), std::u16string::npos);
    EXPECT_TRUE(std::filesystem::path(exe).is_absolute());
    EXPECT_FALSE(platform::process_info::CurrentUserName().empty());
}

}  // namespace
