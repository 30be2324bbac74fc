#include "platform/crypto_library.h"

namespace platform::crypto_library {

namespace {

const Functions* Load() {
    // Never closed: the functions are used until the process ends.
    void* library = detail::OpenLibrary();
    if (!library) return nullptr;
    static Functions f{};
    const bool all = detail::ResolveAll(
        f, [library](const char* name) { return detail::FindFunction(library, name); });
    return all ? &f : nullptr;
}

}  // namespace

const Functions* Get() {
    static const Functions* functions = Load();
    return functions;
}

}  // namespace platform::crypto_library
