#pragma once

#include <cstdlib>

namespace platform::posix {

// An XDG base-folder variable's value, or null when it is unset, empty or relative: the XDG rules
// say a relative value is to be ignored, as if unset.
inline const char* XdgFolder(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? value : nullptr;
}

}  // namespace platform::posix
