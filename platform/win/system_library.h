#pragma once

#include <windows.h>

namespace platform::win {

// A library of Windows itself, from System32 only: never a copy of the same name beside the
// program, in the current folder or on PATH. Side-by-side redirection (comctl32 version 6) still
// applies.
inline HMODULE LoadSystemLibrary(const wchar_t* name) {
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace platform::win
