#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "runner/fastmode/core_files.h"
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

}  // namespace
