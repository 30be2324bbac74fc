#include <gmock/gmock.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace files = platform::files;
using std::filesystem::perms;

namespace {

perms ModeOf(const std::filesystem::path& path) {
    return std::filesystem::status(path).permissions() & perms::mask;
}

// The user's data folders and files are closed to others whatever the umask says, as the
// per-user folders' inherited rules make them on Windows.
TEST(PlatformFilesMode, FoldersAndFilesAreTheUsersAlone) {
    TempDir dir;
    const mode_t previous = umask(0);  // the most open umask there is
    const std::filesystem::path folder = dir.path() / "Halvenor";
    EXPECT_EQ(files::CreateFolder(folder.u16string()), 0u);
    files::CreateResult created = files::CreateForWrite((folder / "rules.srs").u16string());
    umask(previous);
    ASSERT_NE(created.file, nullptr);
    EXPECT_EQ(ModeOf(folder), perms::owner_all);
    EXPECT_EQ(ModeOf(folder / "rules.srs"), perms::owner_read | perms::owner_write);
}

}  // namespace
