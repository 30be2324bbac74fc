#include "platform/curl_library.h"

#include <windows.h>

#include <string>

#include "platform/process_info.h"
#include "platform/win/wide.h"

namespace platform::curl_library {

void* Open() {
    static void* const library = []() -> void* {
        // By its full path beside the program: the same name anywhere else is not ours.
        const std::u16string exe = process_info::ExePath();
        const size_t cut = exe.rfind(u'\\');
        if (cut == std::u16string::npos) return nullptr;
        const std::wstring path = win::Wide(exe.substr(0, cut + 1) + u"libcurl-x64.dll");
        // Its own dependencies from its folder and System32 only.
        return LoadLibraryExW(path.c_str(), nullptr,
                              LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    }();
    return library;
}

void* Find(void* library, const char* name) {
    return library ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name))
                   : nullptr;
}

}  // namespace platform::curl_library
