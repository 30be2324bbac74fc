#include "platform/curl_library.h"

#include <windows.h>

#include <string>

namespace platform::curl_library {

namespace {

// The program's own folder: a library of this name elsewhere on the search path is not ours.
std::wstring besideProgram(const wchar_t* name) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    return path.substr(0, slash + 1) + name;
}

}  // namespace

void* Open() {
    static void* const library = [] {
        const std::wstring path = besideProgram(L"libcurl-x64.dll");
        // Its own dependencies are looked for beside it and in the system folder only.
        return path.empty() ? nullptr
                            : static_cast<void*>(LoadLibraryExW(
                                  path.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    }();
    return library;
}

void* Find(void* library, const char* name) {
    return library ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name))
                   : nullptr;
}

}  // namespace platform::curl_library
