#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "support/full_disk.h"
#include "support/test_files.h"

namespace files = platform::files;
namespace errors = platform::errors;

namespace {

using std::filesystem::perms;
using test_files::Read;

// A full disk takes the bytes into the cache or refuses them part way: either way the write is
// a failure, the old file stays whole, and nothing half-written is left beside it.
TEST(PlatformFilesWriteFull, AFullDiskFailsTheWriteAndKeepsTheOldFile) {
    FullDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
    const std::u16string path = (disk.path() / "urltest.json").u16string();
    std::ofstream(disk.path() / "urltest.json") << "old";
    const std::u16string log = (disk.path() / "app.log").u16string();
    std::ofstream(disk.path() / "app.log") << "kept\n";
    disk.fill();

    const std::string bytes(3743, 'x');
    const files::WriteWholeResult result = files::WriteWhole(path, bytes);
    EXPECT_EQ(result.failed, files::WriteStep::write);
    EXPECT_EQ(result.error, errors::kDiskFull);
    EXPECT_EQ(Read(path), "old");
    EXPECT_FALSE(files::Query(path + u".tmp").exists);
    // Past the room left in the log's last page: part goes in, the rest is refused.
    EXPECT_EQ(files::AppendWhole(log, std::string(8192, 'y')), errors::kDiskFull);

    disk.empty();
    EXPECT_TRUE(files::WriteWhole(path, bytes).ok());
    EXPECT_EQ(Read(path), bytes);
    EXPECT_EQ(std::filesystem::status(disk.path() / "urltest.json").permissions() & perms::mask,
              perms::owner_read | perms::owner_write);
}

}  // namespace
