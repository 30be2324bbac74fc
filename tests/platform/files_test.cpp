/*
 * Checks the file layer against a real temporary folder: creating, moving, deleting, measuring and
 * reading the end of files. Calls report failure through Win32 style codes, and several checks
 * also compare errors::Last(), which has to be read before another file call can change it.
 * Results are read back through the test helpers or Query, so a success code alone does not pass.
 */
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace files = platform::files;
namespace errors = platform::errors;

namespace {

using test_files::Join;
using test_files::Put;
using test_files::Read;

// Creates (or truncates) the file and writes the text in one call.
uint32_t WriteText(const std::u16string& path, std::string_view text) {
    // Returns the first error met, from the create, the write or the flush. The file object is
    // local, so it is released on return and callers can move the file at once.
    files::CreateResult created = files::CreateForWrite(path);
    if (!created.file) return created.error;
    uint32_t written = 0;
    uint32_t error = created.file->Write(reinterpret_cast<const uint8_t*>(text.data()),
                                         static_cast<uint32_t>(text.size()), written);
    EXPECT_EQ(written, text.size());
    return error != errors::kSuccess ? error : created.file->Flush();
}

TEST(PlatformFiles, CreateTruncatesWritesAndFlushes) {
    TempDir dir;
    std::u16string path = Join(dir.u16(), u"data.bin");
    Put(path, "a longer leftover that must not survive");

    files::CreateResult created = files::CreateForWrite(path);
    ASSERT_NE(created.file, nullptr);
    EXPECT_EQ(created.error, errors::kSuccess);
    EXPECT_EQ(errors::Last(), errors::kSuccess) << "an existing file is no failure";
    // A zero byte and FF show that the data is written as bytes, not as text that ends at the
    // first zero.
    const uint8_t bytes[] = {'n', 'e', 'w', 0x00, 0xFF};
    uint32_t written = 0;
    EXPECT_EQ(created.file->Write(bytes, sizeof bytes, written), errors::kSuccess);
    EXPECT_EQ(written, sizeof bytes);
    EXPECT_EQ(created.file->Flush(), errors::kSuccess);
    // The file is let go before it is read back. The expected string names its length, 5, because
    // the literal would otherwise stop at the zero byte.
    created.file.reset();

    EXPECT_EQ(Read(path), std::string("new\0\xFF", 5));
}

TEST(PlatformFiles, MoveReplaceSwapsInTheNewFileOnlyAtTheMove) {
    TempDir dir;
    std::u16string target = Join(dir.u16(), u"rules.json");
    std::u16string temporary = target + u".tmp";
    Put(target, "old");

    ASSERT_EQ(WriteText(temporary, "new content"), errors::kSuccess);
    // Writing the temporary file has not touched the target; a reader sees the old content until
    // the move.
    EXPECT_EQ(Read(target), "old");

    EXPECT_EQ(files::MoveReplace(temporary, target), errors::kSuccess);
    EXPECT_EQ(Read(target), "new content");
    EXPECT_FALSE(files::Query(temporary).exists);
}

TEST(PlatformFiles, FailuresCarryTheWin32Codes) {
    TempDir dir;
    std::u16string missing = Join(dir.u16(), u"missing");

    // Two codes to keep apart: a missing last part is "file not found", a missing folder on the
    // way is "path not found".
    EXPECT_EQ(files::Delete(missing), errors::kFileNotFound);
    EXPECT_EQ(errors::Last(), errors::kFileNotFound);

    files::CreateResult created = files::CreateForWrite(Join(missing, u"file.txt"));
    EXPECT_EQ(created.file, nullptr);
    EXPECT_EQ(created.error, errors::kPathNotFound);
    EXPECT_EQ(errors::Last(), errors::kPathNotFound);

    std::u16string file = Join(dir.u16(), u"file.txt");
    std::u16string folder = Join(dir.u16(), u"folder");
    Put(file, "kept");
    ASSERT_EQ(files::CreateFolder(folder), errors::kSuccess);
    // A file cannot replace a folder. The refused move must leave both as they were, so the source
    // is still there to use.
    uint32_t error = files::MoveReplace(file, folder);
    EXPECT_EQ(error, errors::kAccessDenied);
    EXPECT_EQ(errors::Last(), error);
    EXPECT_TRUE(files::Query(folder).directory);
    EXPECT_EQ(Read(file), "kept");

    EXPECT_EQ(files::Delete(file), errors::kSuccess);
    EXPECT_FALSE(files::Query(file).exists);
}

TEST(PlatformFiles, SizeAndTailTellWhatIsThere) {
    TempDir dir;
    const std::u16string file = Join(dir.u16(), u"log.txt");
    const std::u16string empty = Join(dir.u16(), u"empty.txt");
    const std::u16string folder = Join(dir.u16(), u"folder");
    Put(file, "0123456789");
    Put(empty, "");
    ASSERT_EQ(files::CreateFolder(folder), errors::kSuccess);
    // The size and the tail have separate errors because a folder differs: its size is an ordinary
    // 0, but reading its tail is denied. For the 10-byte file and a limit of 4 the offset is 10 -
    // 4 = 6, which leaves "6789".
    struct Case {
        const char* what;
        std::u16string path;
        uint32_t sizeError;
        uint64_t size;
        uint32_t tailError;  // with a limit of 4 bytes
        uint64_t offset;
        std::string tail;
    } cases[] = {
        {"a file", file, 0, 10, 0, 6, "6789"},
        {"an empty file", empty, 0, 0, 0, 0, ""},
        {"a folder", folder, 0, 0, errors::kAccessDenied, 0, ""},
        {"no such file", Join(dir.u16(), u"missing.txt"), errors::kFileNotFound, 0,
         errors::kFileNotFound, 0, ""},
        {"no such folder", Join(Join(dir.u16(), u"missing"), u"x.txt"), errors::kPathNotFound, 0,
         errors::kPathNotFound, 0, ""},
        {"a file on the way", Join(file, u"x.txt"), errors::kPathNotFound, 0, errors::kPathNotFound,
         0, ""},
    };
    for (const Case& c : cases) {
        const files::SizeResult size = files::QuerySize(c.path);
        EXPECT_EQ(size.ok, c.sizeError == 0) << c.what;
        EXPECT_EQ(size.error, c.sizeError) << c.what;
        EXPECT_EQ(size.size, c.size) << c.what;
        const files::TailResult tail = files::ReadTail(c.path, 4);
        EXPECT_EQ(tail.ok, c.tailError == 0) << c.what;
        EXPECT_EQ(tail.error, c.tailError) << c.what;
        EXPECT_EQ(tail.offset, c.offset) << c.what;
        EXPECT_EQ(tail.data, c.tail) << c.what;
    }
    // A limit equal to the size starts at 0 and returns everything.
    const files::TailResult whole = files::ReadTail(file, 10);
    EXPECT_EQ(whole.offset, 0u);
    EXPECT_EQ(whole.data, "0123456789");
}

}  // namespace
