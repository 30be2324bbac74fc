/*
 * Checks three things about the files around the core: fast mode's paths are built below the
 * user's local data folder, the core executable is looked for as a file in a given folder, and
 * AtomicWriteFile either replaces its target whole or leaves no temporary file behind. Each test
 * works on real files in a TempDir of its own. EnsureDirectory has to come before AtomicWriteFile,
 * which fails when the folder above its target is missing.
 */
#include "runner/fastmode/core_files.h"
#include "runner/fastmode/core_launch.h"

#include <gmock/gmock.h>

#include <filesystem>

#include "platform/env.h"
#include "platform/errors.h"
#include "platform/process_info.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace {

using runner::fastmode::AtomicWriteFile;
using test_files::Join;

TEST(CoreFiles, FastModeFilesLieInTheUsersDataFolder) {
    TempDir dir;
    ScopedEnv local(platform::env::kLocalAppDataVar, dir.u16());
    EXPECT_EQ(runner::fastmode::FastModeFilePath("core.old.log"),
              Join(Join(Join(dir.u16(), u"Halvenor"), u"fastmode"), u"core.old.log"));
    EXPECT_EQ(runner::fastmode::RunnerDir(),
              std::filesystem::path(platform::process_info::ExePath()).parent_path().u16string());
    // The test programs sit beside the core, as the runner does.
    EXPECT_TRUE(runner::fastmode::IsCoreExecutablePresent(runner::fastmode::RunnerDir()));
    EXPECT_FALSE(runner::fastmode::IsCoreExecutablePresent(dir.u16()));
    // The name alone is not enough: a folder called like the executable must still count as no
    // core.
    std::filesystem::create_directory(dir.path() / std::string(runner::fastmode::kCoreExeName));
    EXPECT_FALSE(runner::fastmode::IsCoreExecutablePresent(dir.u16())) << "a folder of that name";
}

TEST(CoreFiles, AtomicWriteReplacesWholeOrNotAtAll) {
    TempDir dir;
    const std::u16string folder = Join(Join(dir.u16(), u"Halvenor"), u"fastmode");
    ASSERT_TRUE(runner::fastmode::EnsureDirectory(folder));
    ASSERT_TRUE(runner::fastmode::EnsureDirectory(folder)) << "already there";
    const std::u16string path = Join(folder, u"config.json");

    // Starts at a value that is not a success, so the 0 below shows that the call itself sets it.
    uint32_t error = 99;
    ASSERT_TRUE(AtomicWriteFile(path, "{\"a\":1}", &error));
    EXPECT_EQ(error, 0u);
    // The second text is shorter than the first, so bytes left over from a write in place would
    // show.
    ASSERT_TRUE(AtomicWriteFile(path, "{}", &error));
    EXPECT_EQ(test_files::Read(path), "{}");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path + u".tmp")));

    const std::u16string nowhere = Join(Join(dir.u16(), u"missing"), u"config.json");
    EXPECT_FALSE(AtomicWriteFile(nowhere, "{}", &error));
    EXPECT_EQ(error, platform::errors::kPathNotFound);
    // A folder where the file should go: the move fails and the temporary file goes.
    const std::u16string blocked = Join(folder, u"blocked");
    std::filesystem::create_directory(std::filesystem::path(blocked));
    std::filesystem::create_directory(std::filesystem::path(blocked) / "inside");
    EXPECT_FALSE(AtomicWriteFile(blocked, "{}", &error));
    EXPECT_NE(error, 0u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(blocked + u".tmp")));
}

}  // namespace
