#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/errors.h"
#include "platform/posix/errno_map.h"
#include "platform/text.h"

namespace platform::files {
namespace {

uint32_t Succeeded() {
    errors::SetLast(errors::kSuccess);
    return errors::kSuccess;
}

// Win32 refuses to open, replace or delete a folder as a file with access denied.
uint32_t FailedOnFile() {
    if (errno == EISDIR) errno = EACCES;
    return posix::SetLastFromErrno();
}

class PosixWriteFile final : public WriteFile {
  public:
    explicit PosixWriteFile(int fd) : m_fd(fd) {}
    ~PosixWriteFile() override {
        if (m_fd >= 0) close(m_fd);
    }
    PosixWriteFile(const PosixWriteFile&) = delete;
    PosixWriteFile& operator=(const PosixWriteFile&) = delete;

    uint32_t Write(const uint8_t* data, uint32_t size, uint32_t& written) override {
        written = 0;
        ssize_t n;
        do {
            n = write(m_fd, data, size);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return posix::SetLastFromErrno();
        written = static_cast<uint32_t>(n);
        return Succeeded();
    }

    uint32_t Flush() override {
        if (fsync(m_fd) != 0) return posix::SetLastFromErrno();
        return Succeeded();
    }

    uint32_t Close() override {
        const int fd = std::exchange(m_fd, -1);
        // The descriptor is gone even when close fails (EINTR included): never close it twice.
        if (fd >= 0 && close(fd) != 0) return posix::SetLastFromErrno();
        return Succeeded();
    }

  private:
    int m_fd;
};

// A rename is on disk only once the folder holding the new name is.
uint32_t SyncFolderOf(const std::string& path) {
    size_t separator = path.rfind('/');
    std::string folder = separator == std::string::npos ? "."
                         : separator == 0               ? "/"
                                                        : path.substr(0, separator);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return posix::SetLastFromErrno();
    int result = fsync(fd);
    // Some file systems cannot sync a folder; there is nothing to wait for then.
    bool failed = result != 0 && errno != EINVAL;
    uint32_t error = failed ? posix::SetLastFromErrno() : errors::kSuccess;
    close(fd);
    return failed ? error : Succeeded();
}

// ENOENT as Windows tells it: a missing file in an existing folder (2) or a missing folder on
// the way (3).
uint32_t FailedToFind(const std::string& path) {
    if (errno == ENOENT) {
        size_t separator = path.rfind('/');
        std::string folder = separator == std::string::npos ? "."
                             : separator == 0               ? "/"
                                                            : path.substr(0, separator);
        struct stat info {};
        if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) errno = ENOTDIR;
    }
    return FailedOnFile();
}

}  // namespace

Attributes Query(std::u16string_view path) {
    struct stat info {};
    if (stat(text::Utf16ToUtf8(path).c_str(), &info) != 0) {
        posix::SetLastFromErrno();
        return {};
    }
    return {true, S_ISDIR(info.st_mode)};
}

uint32_t CreateFolder(std::u16string_view path) {
    if (mkdir(text::Utf16ToUtf8(path).c_str(), 0700) != 0) {
        // CreateDirectoryW reports a missing parent as a missing path, not a missing file.
        if (errno == ENOENT) errno = ENOTDIR;
        return posix::SetLastFromErrno();
    }
    errors::SetLast(errors::kSuccess);
    return errors::kSuccess;
}

CreateResult CreateForWrite(std::u16string_view path) {
    int fd = open(text::Utf16ToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        // With O_CREAT a missing name can only be a missing folder, as CreateFileW says.
        if (errno == ENOENT) errno = ENOTDIR;
        return {nullptr, FailedOnFile()};
    }
    // A file that was there already keeps its mode through O_TRUNC: make it the user's alone
    // (as far as we may: a file we can write but do not own keeps its mode).
    fchmod(fd, 0600);
    Succeeded();
    return {std::make_unique<PosixWriteFile>(fd), errors::kSuccess};
}

AppendResult OpenForAppend(std::u16string_view path) {
    int fd = open(text::Utf16ToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ENOENT) errno = ENOTDIR;
        return {nullptr, 0, FailedOnFile()};
    }
    struct stat info {};
    const int64_t size = fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
    Succeeded();
    return {std::make_unique<PosixWriteFile>(fd), size, errors::kSuccess};
}

uint32_t MoveReplace(std::u16string_view from, std::u16string_view to) {
    std::string target = text::Utf16ToUtf8(to);
    if (rename(text::Utf16ToUtf8(from).c_str(), target.c_str()) != 0) {
        int error = errno;
        // MoveFileExW tells a missing source from a missing target folder.
        if (error == ENOENT && Query(from).exists) error = ENOTDIR;
        errno = error;
        return FailedOnFile();
    }
    return SyncFolderOf(target);
}

uint32_t Delete(std::u16string_view path) {
    if (unlink(text::Utf16ToUtf8(path).c_str()) != 0) return FailedOnFile();
    return Succeeded();
}

ReadAllResult ReadAll(std::u16string_view path, uint64_t limit) {
    ReadAllResult result;
    int fd = open(text::Utf16ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = FailedOnFile();
        return result;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        // Win32 refuses to open a folder as a file.
        close(fd);
        result.error = errors::kAccessDenied;
        errors::SetLast(result.error);
        return result;
    }
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > limit) {
        close(fd);
        result.status = ReadStatus::tooLarge;
        return result;
    }
    result.data.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < result.data.size()) {
        ssize_t n = read(fd, result.data.data() + done, result.data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;  // it shrank
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    result.error = done < result.data.size() ? posix::SetLastFromErrno() : errors::kSuccess;
    close(fd);
    if (done < result.data.size()) {
        result.status = ReadStatus::readFailed;
        result.data.clear();
        return result;
    }
    result.status = ReadStatus::ok;
    return result;
}

SizeResult QuerySize(std::u16string_view path) {
    const std::string name = text::Utf16ToUtf8(path);
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) return {false, FailedToFind(name), 0};
    Succeeded();
    return {true, 0, S_ISDIR(info.st_mode) ? 0 : static_cast<uint64_t>(info.st_size)};
}

TailResult ReadTail(std::u16string_view path, uint64_t max) {
    TailResult result;
    max = std::min<uint64_t>(max, 0x7fffffff);
    const std::string name = text::Utf16ToUtf8(path);
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = FailedToFind(name);
        return result;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) errno = EACCES;
        result.error = posix::SetLastFromErrno();
        close(fd);
        return result;
    }
    uint64_t count = static_cast<uint64_t>(std::max<off_t>(info.st_size, 0));
    if (count > max) {
        result.offset = count - max;
        count = max;
    }
    result.data.resize(static_cast<size_t>(count));
    size_t done = 0;
    while (done < result.data.size()) {
        ssize_t n = pread(fd, result.data.data() + done, result.data.size() - done,
                          static_cast<off_t>(result.offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.error = posix::SetLastFromErrno();
            result.data.clear();
            close(fd);
            return result;
        }
        if (n == 0) break;  // it shrank meanwhile: what was there is the tail
        done += static_cast<size_t>(n);
    }
    close(fd);
    result.data.resize(done);
    result.ok = true;
    Succeeded();
    return result;
}

}  // namespace platform::files
