/*
 * Keeps a Win32-style last error for each thread and translates errno values into such codes. The
 * usual path is a failed system call, then posix::SetLastFromErrno, which maps errno and stores
 * the result. It has to run before any other call that may change errno.
 */
#include <cerrno>

#include "platform/errors.h"
#include "platform/posix/errno_map.h"

namespace platform {
namespace {
thread_local uint32_t t_last_error = errors::kSuccess;
}

uint32_t errors::Last() {
    return t_last_error;
}
void errors::SetLast(uint32_t code) {
    t_last_error = code;
}

uint32_t posix::Win32ErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return errors::kSuccess;
        // ENOENT alone cannot tell a missing file from a missing folder; callers that know it is
        // the folder set errno to ENOTDIR first.
        case ENOENT:
            return errors::kFileNotFound;
        case ENOTDIR:
            return errors::kPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return errors::kAccessDenied;
        case EBADF:
            return errors::kInvalidHandle;
        case ENOMEM:
            return errors::kNotEnoughMemory;
        case EBUSY:
        case ETXTBSY:
            return errors::kSharingViolation;
        case EEXIST:
            return errors::kAlreadyExists;
        case EINVAL:
            return errors::kInvalidParameter;
        case EPIPE:
            return errors::kBrokenPipe;
        case ENOSPC:
        case EDQUOT:
            return errors::kDiskFull;
        case ENAMETOOLONG:
            return errors::kFilenameExcedRange;
        case ENOTEMPTY:
            return errors::kDirNotEmpty;
        case EISDIR:
            return errors::kDirectory;
        case ECANCELED:
            return errors::kOperationAborted;
        // Unlisted values still count as failures: EIO, which a file that shrinks during a read is
        // given, ends up here.
        default:
            return errors::kGenFailure;
    }
}

uint32_t posix::SetLastFromErrno() {
    uint32_t code = Win32ErrorFromErrno(errno);
    errors::SetLast(code);
    return code;
}

}  // namespace platform
