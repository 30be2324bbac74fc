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
using test_files::Read;

void Put(const std::u16string& path, std::string_view text) {
    std::ofstream(std::filesystem::path(path), std::ios::binary) << text;
}

// Creates (or truncates) the file and writes the text in one call.
uint32_t WriteText(const std::u16string& path, std::string_view text) {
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
    const uint8_t bytes[] = {'n', 'e', 'w', 0x00, 0xFF};
    uint32_t written = 0;
    EXPECT_EQ(created.file->Write(bytes, sizeof bytes, written), errors::kSuccess);
    EXPECT_EQ(written, sizeof bytes);
    EXPECT_EQ(created.file->Flush(), errors::kSuccess);
    created.file.reset();

    EXPECT_EQ(Read(path), std::string("new\0\xFF", 5));
}

TEST(PlatformFiles, MoveReplaceSwapsInTheNewFileOnlyAtTheMove) {
    TempDir dir;
    std::u16string target = Join(dir.u16(), u"rules.json");
    std::u16string temporary = target + u".tmp";
    Put(target, "old");

    ASSERT_EQ(WriteText(temporary, "new content"), errors::kSuccess);
    EXPECT_EQ(Read(target), "old");

    EXPECT_EQ(files::MoveReplace(temporary, target), errors::kSuccess);
    EXPECT_EQ(Read(target), "new content");
    EXPECT_FALSE(files::Query(temporary).exists);
}

TEST(PlatformFiles, FailuresCarryTheWin32Codes) {
    TempDir dir;
    std::u16string missing = Join(dir.u16(), u"missing");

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
    uint32_t error = files::MoveReplace(file, folder);
    EXPECT_EQ(error, errors::kAccessDenied);
    EXPECT_EQ(errors::Last(), error);
    EXPECT_TRUE(files::Query(folder).directory);
    EXPECT_EQ(Read(file), "kept");

    EXPECT_EQ(files::Delete(file), errors::kSuccess);
    EXPECT_FALSE(files::Query(file).exists);
}

}  // namespace
