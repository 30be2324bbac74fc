/*
 * Reads and changes the process environment for callers that use UTF-16, converting names and
 * values to and from UTF-8 on each call. A change that fails returns false and leaves the mapped
 * errno as the thread's last error.
 */
#include "platform/env.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/folders.h"
#include "platform/posix/errno_map.h"
#include "platform/text.h"

namespace platform::env {

const std::u16string_view kLocalAppDataVar = u"XDG_DATA_HOME";
const std::u16string_view kUserProfileVar = u"HOME";
const std::u16string_view kTempVar = u"TMPDIR";
const std::u16string_view kProgramDataVar = u"ProgramData";
const std::u16string_view kLocalAppDataInProfile = u"/.local/share";

// A variable that is unset and one set to nothing both come back as an empty string.
std::u16string Get(std::u16string_view name) {
    const char* value = std::getenv(text::Utf16ToUtf8(name).c_str());
    return value ? text::Utf8ToUtf16(value) : std::u16string();
}

// A relative value is treated as unset: TMPDIR=/tmp gives "/tmp", while TMPDIR=tmp gives an empty
// string.
std::u16string GetFolder(std::u16string_view name) {
    std::u16string value = Get(name);
    return folders::IsFullPath(value) ? value : std::u16string();
}

bool Set(std::u16string_view name, std::u16string_view value) {
    if (setenv(text::Utf16ToUtf8(name).c_str(), text::Utf16ToUtf8(value).c_str(), 1) != 0) {
        posix::SetLastFromErrno();
        return false;
    }
    return true;
}

bool Unset(std::u16string_view name) {
    if (unsetenv(text::Utf16ToUtf8(name).c_str()) != 0) {
        posix::SetLastFromErrno();
        return false;
    }
    return true;
}

std::vector<std::u16string> Entries() {
    std::vector<std::u16string> entries;
    // environ itself can be null, for instance after clearenv, so it is tested before it is
    // dereferenced.
    for (char** entry = environ; entry && *entry; ++entry)
        entries.push_back(text::Utf8ToUtf16(*entry));
    return entries;
}

}  // namespace platform::env
