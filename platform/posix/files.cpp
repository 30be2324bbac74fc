#include "platform/files.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/posix/errno_map.h"
#include "platform/text.h"

namespace platform::files {

Attributes Query(std::u16string_view path) {
    struct stat info {};
    if (stat(text::Utf16ToUtf8(path).c_str(), &info) != 0) {
        posix::SetLastFromErrno();
        return {};
    }
    return {true, S_ISDIR(info.st_mode)};
}

uint32_t CreateFolder(std::u16string_view path) {
    if (mkdir(text::Utf16ToUtf8(path).c_str(), 0777) != 0) {
        // CreateDirectoryW reports a missing parent as a missing path, not a missing file.
        if (errno == ENOENT) errno = ENOTDIR;
        return posix::SetLastFromErrno();
    }
    errors::SetLast(errors::kSuccess);
    return errors::kSuccess;
}

}  // namespace platform::files
