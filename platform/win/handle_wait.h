#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>

namespace platform::win {

// True once `handle` is signalled within `ms` milliseconds; a negative `ms` waits without end.
inline bool WaitSignalled(HANDLE handle, int64_t ms) {
    const DWORD wait = ms < 0 ? INFINITE : static_cast<DWORD>(std::min<int64_t>(ms, INFINITE - 1));
    return WaitForSingleObject(handle, wait) == WAIT_OBJECT_0;
}

}  // namespace platform::win
