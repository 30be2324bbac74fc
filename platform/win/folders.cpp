/*
 * Finds the user's folders through the shell and tells full paths from relative ones; a failed
 * lookup gives an empty string.
 */
#include "platform/folders.h"

#include <windows.h>
#include <shlobj.h>

#include <cwchar>

#include "platform/win/wide.h"

namespace platform::folders {

const char16_t kSeparator = u'\\';
const size_t kFirstClimbableSeparator = 3;
const std::u16string_view kDefaultProgramData = u"C:\\ProgramData";

std::u16string ShellLocalAppData() {
    // SHGetFolderPathW takes no length and needs room for MAX_PATH units.
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(
            SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer))) {
        return {};
    }
    return win::FromWide(buffer, wcsnlen(buffer, MAX_PATH));
}

std::u16string UserSettingsFolder() {
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, buffer))) {
        return {};
    }
    return win::FromWide(buffer, wcsnlen(buffer, MAX_PATH));
}

// Accepts `\\server\share` and `C:\x`, but not `C:x` or `\x`, which depend on the current folder
// or drive.
bool IsFullPath(std::u16string_view path) {
    const auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
    if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;
    return path.size() >= 3 && path[1] == u':' && separator(path[2]);
}

}  // namespace platform::folders
