/*
 * Checks the calls that write a whole file or append to one. WriteWhole goes through a ".tmp"
 * neighbour and a move, so the tests look at the target, the neighbour and the step named in the
 * result.
 */
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace files = platform::files;
namespace errors = platform::errors;

namespace {

using test_files::Join;
using test_files::Put;
using test_files::Read;

TEST(PlatformFilesWrite, ReplacesWholeLargeOrEmptyAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::u16string path = Join(dir.u16(), u"config.json");
    Put(path, "an older and longer file that must not show through");
    // Past one write piece, so the pieces must join up.
    std::string large(3 * 1024 * 1024 + 17, '\0');
    // The bytes repeat only every 256 places, so most misplaced or lost pieces would show in the
    // comparison.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);

    // Each content is shorter than the one before, down to nothing, so a leftover tail of the
    // previous file would be seen.
    for (const std::string& bytes : {large, std::string("{}"), std::string()}) {
        const files::WriteWholeResult result = files::WriteWhole(path, bytes);
        EXPECT_TRUE(result.ok()) << result.error;
        EXPECT_EQ(errors::Last(), errors::kSuccess);
        EXPECT_EQ(Read(path), bytes);
        EXPECT_FALSE(files::Query(path + u".tmp").exists);
    }
}

TEST(PlatformFilesWrite, AFailedStepSaysWhichWithItsCodeAndKeepsTheOldFile) {
    TempDir dir;
    const std::u16string missing = Join(Join(dir.u16(), u"missing"), u"config.json");
    files::WriteWholeResult result = files::WriteWhole(missing, "{}");
    // The folder is missing, so the very first step fails and nothing is written.
    EXPECT_EQ(result.failed, files::WriteStep::create);
    EXPECT_EQ(result.error, errors::kPathNotFound);
    EXPECT_EQ(errors::Last(), errors::kPathNotFound);

    // A folder where the file should be: written, then refused at the move.
    const std::u16string blocked = Join(dir.u16(), u"blocked");
    std::filesystem::create_directories(std::filesystem::path(blocked) / "inside");
    result = files::WriteWhole(blocked, "{}");
    EXPECT_EQ(result.failed, files::WriteStep::move);
    // Only failure is required here; the exact code is left open.
    EXPECT_NE(result.error, errors::kSuccess);
    EXPECT_TRUE(files::Query(blocked).directory);
    EXPECT_FALSE(files::Query(blocked + u".tmp").exists) << "the temporary file is removed";
}

TEST(PlatformFilesWrite, AppendAddsToTheEndAndCreatesAMissingFile) {
    TempDir dir;
    const std::u16string path = Join(dir.u16(), u"app.log");
    // The first call creates the file and the second adds to it. A missing folder is not created,
    // as the last check shows.
    EXPECT_EQ(files::AppendWhole(path, "one\n"), errors::kSuccess);
    EXPECT_EQ(files::AppendWhole(path, "two\n"), errors::kSuccess);
    EXPECT_EQ(Read(path), "one\ntwo\n");
    EXPECT_EQ(files::AppendWhole(Join(Join(dir.u16(), u"missing"), u"app.log"), "x"),
              errors::kPathNotFound);
}

}  // namespace
