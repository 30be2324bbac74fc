/*
 * Opens libcurl at most once per process and looks its functions up by name.
 */
#include "platform/curl_library.h"

#include <dlfcn.h>

namespace platform::curl_library {

void* Open() {
    // A failed open is kept as well: later calls get the same null without a retry.
    static void* const library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    return library;
}

void* Find(void* library, const char* name) {
    return library ? dlsym(library, name) : nullptr;
}

}  // namespace platform::curl_library
