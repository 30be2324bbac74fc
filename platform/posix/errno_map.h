#pragma once

#include <cstdint>

namespace platform::posix {

// The Win32 error that stands for an errno value.
uint32_t Win32ErrorFromErrno(int error);
// Maps errno onto the thread's last error and returns the mapped code.
uint32_t SetLastFromErrno();

}  // namespace platform::posix
