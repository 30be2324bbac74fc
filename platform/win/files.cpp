/*
 * Wraps Win32 file calls for UTF-16 paths and hands failures back as error codes or statuses.
 * Writers come from CreateForWrite or OpenForAppend as an object that owns its handle; ReadAll and
 * ReadTail open, read and close within one call. Share modes decide what can overlap: ReadTail can
 * read a file that an OpenForAppend writer still holds, ReadAll cannot, and a CreateForWrite
 * handle keeps out both.
 */
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/errors.h"
#include "platform/win/wide.h"

namespace platform::files {
namespace {

// Win32 calls that succeed may leave an old last error in place; clearing it keeps the thread's
// value in step with the returned code.
uint32_t Succeeded() {
    SetLastError(ERROR_SUCCESS);
    return errors::kSuccess;
}

class Win32WriteFile final : public WriteFile {
  public:
    explicit Win32WriteFile(HANDLE handle) : m_handle(handle) {}
    // Closing here drops the result; call Close to learn whether it failed.
    ~Win32WriteFile() override {
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    }
    Win32WriteFile(const Win32WriteFile&) = delete;
    Win32WriteFile& operator=(const Win32WriteFile&) = delete;

    // `written` is set on failure too, so a caller can see a partial write.
    uint32_t Write(const uint8_t* data, uint32_t size, uint32_t& written) override {
        DWORD done = 0;
        BOOL ok = ::WriteFile(m_handle, data, size, &done, nullptr);
        written = done;
        return ok ? Succeeded() : GetLastError();
    }

    uint32_t Flush() override { return FlushFileBuffers(m_handle) ? Succeeded() : GetLastError(); }

    // Gives up the handle before closing it, so neither a second Close nor the destructor closes
    // it again; a repeated Close reports success.
    uint32_t Close() override {
        const HANDLE handle = std::exchange(m_handle, INVALID_HANDLE_VALUE);
        if (handle == INVALID_HANDLE_VALUE) return Succeeded();
        return CloseHandle(handle) ? Succeeded() : GetLastError();
    }

  private:
    HANDLE m_handle;
};

}  // namespace

Attributes Query(std::u16string_view path) {
    DWORD attributes = GetFileAttributesW(win::Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};
    return {true, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

// Makes only the last folder of the path; a missing parent or an existing folder comes back as an
// error.
uint32_t CreateFolder(std::u16string_view path) {
    if (CreateDirectoryW(win::Wide(path).c_str(), nullptr)) {
        SetLastError(ERROR_SUCCESS);
        return errors::kSuccess;
    }
    return GetLastError();
}

CreateResult CreateForWrite(std::u16string_view path) {
    HANDLE handle = CreateFileW(win::Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {nullptr, GetLastError()};
    // CREATE_ALWAYS leaves ERROR_ALREADY_EXISTS behind when it truncated an old file.
    Succeeded();
    return {std::make_unique<Win32WriteFile>(handle), errors::kSuccess};
}

AppendResult OpenForAppend(std::u16string_view path) {
    // With FILE_APPEND_DATA and no general write right, each write lands at the end of the file.
    // Others may read, rename or delete it meanwhile, but a second writer is refused.
    HANDLE handle =
        CreateFileW(win::Wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {nullptr, 0, GetLastError()};
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) size.QuadPart = 0;
    Succeeded();
    return {std::make_unique<Win32WriteFile>(handle), size.QuadPart, errors::kSuccess};
}

uint32_t MoveReplace(std::u16string_view from, std::u16string_view to) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails; write-through holds the return
    // until the move is on disk.
    if (!MoveFileExW(win::Wide(from).c_str(), win::Wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return GetLastError();
    }
    return Succeeded();
}

uint32_t Delete(std::u16string_view path) {
    return DeleteFileW(win::Wide(path).c_str()) ? Succeeded() : GetLastError();
}

ReadAllResult ReadAll(std::u16string_view path, uint64_t limit) {
    ReadAllResult result;
    HANDLE handle = CreateFileW(win::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        result.error = GetLastError();
        return result;
    }
    LARGE_INTEGER size{};
    // The fixed cap keeps the size within the DWORD that ReadFile takes, whatever the limit.
    if (!GetFileSizeEx(handle, &size) || size.QuadPart < 0 ||
        static_cast<uint64_t>(size.QuadPart) > limit || size.QuadPart > 0x7fffffff) {
        result.status = ReadStatus::tooLarge;
        CloseHandle(handle);
        return result;
    }
    result.data.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    BOOL ok =
        result.data.empty() || ::ReadFile(handle, result.data.data(),
                                          static_cast<DWORD>(result.data.size()), &read, nullptr);
    result.error = ok ? 0 : GetLastError();
    CloseHandle(handle);
    // A short read counts as a failure, so ok means the whole file; an empty file skips ReadFile
    // and is ok.
    if (!ok || (!result.data.empty() && read != result.data.size())) {
        result.status = ReadStatus::readFailed;
        result.data.clear();
        return result;
    }
    result.status = ReadStatus::ok;
    return result;
}

}  // namespace platform::files

namespace platform::files {

SizeResult QuerySize(std::u16string_view path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(win::Wide(path).c_str(), GetFileExInfoStandard, &data)) {
        return {false, GetLastError(), 0};
    }
    // Widened before the shift, which would be undefined on 32 bits: high 1 and low 5 give
    // 4294967301.
    return {true, 0, (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
}

TailResult ReadTail(std::u16string_view path, uint64_t max) {
    TailResult result;
    max = std::min<uint64_t>(max, 0x7fffffff);
    HANDLE handle = CreateFileW(win::Wide(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        result.error = GetLastError();
        return result;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) {
        result.error = GetLastError();
        CloseHandle(handle);
        return result;
    }
    uint64_t count = static_cast<uint64_t>(size.QuadPart);
    // Only the last `max` bytes are wanted: of 1000 bytes with max 300, reading starts at offset
    // 700, which is reported with the data.
    if (count > max) {
        LARGE_INTEGER offset{};
        offset.QuadPart = static_cast<LONGLONG>(count - max);
        if (!SetFilePointerEx(handle, offset, nullptr, FILE_BEGIN)) {
            result.error = GetLastError();
            CloseHandle(handle);
            return result;
        }
        result.offset = count - max;
        count = max;
    }
    result.data.resize(static_cast<size_t>(count));
    DWORD read = 0;
    if (count > 0 &&
        !::ReadFile(handle, result.data.data(), static_cast<DWORD>(count), &read, nullptr)) {
        result.error = GetLastError();
        result.data.clear();
        CloseHandle(handle);
        return result;
    }
    CloseHandle(handle);
    // The file may have shrunk since its size was taken; keep just what was read.
    result.data.resize(read);
    result.ok = true;
    return result;
}

}  // namespace platform::files
