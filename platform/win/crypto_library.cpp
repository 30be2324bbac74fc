/*
 * Loads OpenSSL's libcrypto by bare file name and looks up its exports; either step gives null on
 * failure.
 */
#include "platform/crypto_library.h"

#include <windows.h>

namespace platform::crypto_library::detail {

void* OpenLibrary() {
    return LoadLibraryW(L"libcrypto-3-x64.dll");
}

void* FindFunction(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace platform::crypto_library::detail
