#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/env.h"
#include "runner/fastmode/core_files.h"
#include "runner/fastmode/sysproxy_backup.h"
#include "support/full_disk.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// "config.json" holds the lines' credentials: the user's alone, whatever was there before.
TEST(CoreFilesPosix, TheConfigurationIsTheUsersAlone) {
    TempDir dir;
    const auto path = dir.path() / "config.json";
    for (const auto& stale : {path, std::filesystem::path(path.string() + ".tmp")}) {
        std::ofstream(stale) << "old";
        std::filesystem::permissions(stale, std::filesystem::perms(0644));
    }
    uint32_t error = 0;
    ASSERT_TRUE(runner::fastmode::AtomicWriteFile(path.u16string(), "{}", &error));
    EXPECT_EQ(ModeOf(path), 0600u);
}

// What fast mode reports as "write_config_failed" with this code: a full disk is a failure, and
// the core is never pointed at a cut or empty configuration.
TEST(CoreFilesPosix, AFullDiskFailsTheWriteWithItsCodeAndKeepsTheOldFile) {
    FullDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
    const auto path = disk.path() / "config.json";
    std::ofstream(path) << "{}";
    disk.fill();
    uint32_t error = 0;
    EXPECT_FALSE(
        runner::fastmode::AtomicWriteFile(path.u16string(), std::string(3743, ' '), &error));
    EXPECT_EQ(error, 112u);
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{}");
}

// The backup of the user's proxy settings on a full disk: the write fails with its code, so the
// apply does not go on, and the backup written before stays readable whole.
TEST(CoreFilesPosix, AFullDiskFailsTheBackupAndKeepsTheOneBefore) {
    FullDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
    ScopedEnv local(platform::env::kLocalAppDataVar, disk.path().u16string());
    using runner::fastmode::ProxySnapshot;
    ProxySnapshot first;
    first.hasServer = true;
    first.server = "10.0.0.1:3128";
    std::string detail;
    ASSERT_TRUE(runner::fastmode::WriteBackupFile(first, 36600, detail)) << detail;
    disk.fill();
    ProxySnapshot second = first;
    second.server = std::string(6000, 'x');
    detail.clear();
    EXPECT_FALSE(runner::fastmode::WriteBackupFile(second, 36601, detail));
    EXPECT_THAT(detail, testing::HasSubstr("backup_write"));
    EXPECT_THAT(detail, testing::HasSubstr("112"));
    ProxySnapshot read;
    int32_t port = 0;
    detail.clear();
    EXPECT_EQ(runner::fastmode::ReadBackupFile(read, port, detail),
              runner::fastmode::BackupState::valid)
        << detail;
    EXPECT_EQ(read, first);
    EXPECT_EQ(port, 36600);
    disk.empty();
}

}  // namespace
