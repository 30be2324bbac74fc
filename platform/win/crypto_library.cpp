#include "platform/crypto_library.h"

#include <windows.h>

namespace platform::crypto_library {

namespace {

const Functions* Load() {
    // Never freed: the functions are used until the process ends.
    HMODULE library = LoadLibraryW(L"libcrypto-3-x64.dll");
    if (!library) return nullptr;
    static Functions f{};
    const bool all = detail::ResolveAll(f, [library](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(library, name));
    });
    return all ? &f : nullptr;
}

}  // namespace

const Functions* Get() {
    static const Functions* functions = Load();
    return functions;
}

}  // namespace platform::crypto_library
