#include "platform/files.h"

#include <windows.h>

#include "platform/errors.h"
#include "platform/win/wide.h"

namespace platform::files {

Attributes Query(std::u16string_view path) {
    DWORD attributes = GetFileAttributesW(win::Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};
    return {true, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

uint32_t CreateFolder(std::u16string_view path) {
    if (CreateDirectoryW(win::Wide(path).c_str(), nullptr)) {
        SetLastError(ERROR_SUCCESS);
        return errors::kSuccess;
    }
    return GetLastError();
}

}  // namespace platform::files
