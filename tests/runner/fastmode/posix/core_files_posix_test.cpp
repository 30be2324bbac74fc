#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "runner/fastmode/core_files.h"
#include "support/full_disk.h"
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

}  // namespace
