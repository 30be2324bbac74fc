#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Files and folders with Win32 error codes (platform/errors.h). They hold the user's own data: on
// Windows the per-user folders' access rules are inherited; on POSIX folders are created 0700 and
// files 0600, readable by the user alone.
namespace platform::files {

struct Attributes {
    bool exists = false;
    bool directory = false;
};

// What is at the path; when nothing is, the last error says why.
Attributes Query(std::u16string_view path);

// Creates one folder whose parent exists; returns 0 or the Win32 error (kAlreadyExists when
// something is already there). Sets the last error too.
uint32_t CreateFolder(std::u16string_view path);

// A file opened for writing: created or truncated, not shared, normal attributes
// (Win32: CreateFileW with GENERIC_WRITE, no sharing, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL).
class WriteFile {
  public:
    virtual ~WriteFile() = default;  // closes the file
    // One write of at most `size` bytes at the current end; returns 0 or the Win32 error.
    virtual uint32_t Write(const uint8_t* data, uint32_t size, uint32_t& written) = 0;
    // Flushes what was written to the disk; returns 0 or the Win32 error.
    virtual uint32_t Flush() = 0;
    // Closes the file; returns 0 or the Win32 error (some file systems tell a failed write only
    // here). The destructor closes a file still open and drops the error.
    virtual uint32_t Close() = 0;
};

struct CreateResult {
    std::unique_ptr<WriteFile> file;  // null on failure
    uint32_t error = 0;
};

CreateResult CreateForWrite(std::u16string_view path);

// A file opened for appending, created when missing; others may read, rename or delete it
// meanwhile (Win32: CreateFileW with FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE,
// OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL). `size` is the file's length when it was opened.
struct AppendResult {
    std::unique_ptr<WriteFile> file;  // null on failure
    int64_t size = 0;
    uint32_t error = 0;
};

AppendResult OpenForAppend(std::u16string_view path);
// Every byte, in as many writes as it takes; 0 or the first error (a write that takes nothing is
// a full disk, kDiskFull).
uint32_t WriteAll(WriteFile& file, std::string_view bytes);
// Moves `from` over `to`, replacing it, and waits until the move is on disk
// (Win32: MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). 0 or the error.
uint32_t MoveReplace(std::u16string_view from, std::u16string_view to);
// 0 or the Win32 error (kFileNotFound for a missing file).
uint32_t Delete(std::u16string_view path);

enum class ReadStatus { ok, openFailed, tooLarge, readFailed };

struct ReadAllResult {
    ReadStatus status = ReadStatus::openFailed;
    uint32_t error = 0;  // the Win32 error of a failed open or read
    std::string data;    // the whole file when ok
};

// A whole file of at most `limit` bytes: opened for reading and shared for reading only
// (CreateFileW with GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), its size checked before
// anything is read (GetFileSizeEx), then read in one go. A file that shrinks meanwhile is a
// failed read.
ReadAllResult ReadAll(std::u16string_view path, uint64_t limit);

struct SizeResult {
    bool ok = false;
    uint32_t error = 0;  // the Win32 error when not ok
    uint64_t size = 0;   // 0 for a folder
};

// The size of what is at the path (GetFileAttributesExW with GetFileExInfoStandard). POSIX:
// stat; a missing name reports 2 when its folder exists, else 3, as Windows does.
SizeResult QuerySize(std::u16string_view path);

struct TailResult {
    bool ok = false;
    uint32_t error = 0;   // the Win32 error of the step that failed
    uint64_t offset = 0;  // where in the file `data` begins
    std::string data;     // the bytes read
};

// The last `max` bytes of a file (all of a smaller one), read while others keep writing,
// renaming and deleting it: CreateFileW with GENERIC_READ and FILE_SHARE_READ, FILE_SHARE_WRITE
// and FILE_SHARE_DELETE, OPEN_EXISTING; GetFileSizeEx; SetFilePointerEx to size - max; one
// ReadFile. POSIX: open, fstat, pread, with errno mapped as above (2, 3; 5 for a denied file and
// for a folder, which Windows will not open as a file). `max` is capped at 2^31 - 1.
TailResult ReadTail(std::u16string_view path, uint64_t max);

// Which step of a whole-file write failed.
enum class WriteStep { none, create, write, flush, move };

struct WriteWholeResult {
    WriteStep failed = WriteStep::none;
    uint32_t error = 0;  // the Win32 error of that step; kDiskFull for a write that stops short
    bool ok() const { return failed == WriteStep::none; }
};

// The one way a whole file is written: `bytes` go to path + ".tmp" (CreateForWrite: private on
// POSIX) in pieces of at most 1 MiB, each write checked, then flushed to the disk and closed with
// both errors checked, then moved over `path` (MoveReplace). Each step is checked because a cache
// takes bytes the disk later refuses. On failure the temporary file is deleted and the old file
// is as it was. Also sets the last error.
// `reached`, when given, is told each step that succeeded (create, write: the bytes written,
// flushed and closed), before the next begins: crash tests stop the process there.
WriteWholeResult WriteWhole(std::u16string_view path, std::string_view bytes,
                            void (*reached)(WriteStep) = nullptr);

// Appends `bytes` to the file (OpenForAppend), every write and the close checked (no flush to the
// disk: it serves the diagnostic log). 0 or the Win32 error. A failed append can leave part of
// `bytes` behind.
uint32_t AppendWhole(std::u16string_view path, std::string_view bytes);

}  // namespace platform::files
