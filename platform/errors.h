#pragma once

#include <cstdint>

// Win32 error codes are the runner's one vocabulary for system failures: its log lines and
// result details carry them on every platform. On POSIX the platform layer maps errno onto them.
namespace platform::errors {

inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kPathNotFound = 3;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kNotEnoughMemory = 8;
inline constexpr uint32_t kInvalidData = 13;
inline constexpr uint32_t kGenFailure = 31;
inline constexpr uint32_t kSharingViolation = 32;
inline constexpr uint32_t kFileExists = 80;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kBrokenPipe = 109;
inline constexpr uint32_t kDiskFull = 112;
inline constexpr uint32_t kInsufficientBuffer = 122;
inline constexpr uint32_t kInvalidName = 123;
inline constexpr uint32_t kDirNotEmpty = 145;
inline constexpr uint32_t kAlreadyExists = 183;
inline constexpr uint32_t kFilenameExcedRange = 206;
inline constexpr uint32_t kPipeBusy = 231;
inline constexpr uint32_t kDirectory = 267;
inline constexpr uint32_t kOperationAborted = 995;

// The calling thread's last error, as GetLastError reports it on Windows. Platform calls that
// fail set it; callers read it right after the failing call.
uint32_t Last();
void SetLast(uint32_t code);

}  // namespace platform::errors
