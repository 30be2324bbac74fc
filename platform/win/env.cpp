/*
 * Reads, changes and lists the process's environment variables, converting between UTF-16 views
 * and the wide strings Win32 takes.
 */
#include "platform/env.h"

#include <windows.h>

#include <vector>

#include "platform/folders.h"
#include "platform/win/wide.h"

namespace platform::env {

const std::u16string_view kLocalAppDataVar = u"LOCALAPPDATA";
const std::u16string_view kUserProfileVar = u"USERPROFILE";
const std::u16string_view kTempVar = u"TEMP";
const std::u16string_view kProgramDataVar = u"ProgramData";
const std::u16string_view kLocalAppDataInProfile = u"";

// Asks for the size first, terminator included, then fetches: for the value "abc" the first call
// gives 4 and the second 3. Unset and empty variables both come back empty.
std::u16string Get(std::u16string_view name) {
    std::wstring wide_name = win::Wide(name);
    DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (needed == 0) return {};
    std::vector<wchar_t> buffer(needed);
    DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), needed);
    // A value that grew between the two calls reports a length not smaller than the buffer.
    if (length == 0 || length >= needed) return {};
    return win::FromWide(buffer.data(), length);
}

// A relative value counts as unset, so callers do not get a folder that depends on the current
// directory.
std::u16string GetFolder(std::u16string_view name) {
    std::u16string value = Get(name);
    return folders::IsFullPath(value) ? value : std::u16string();
}

bool Set(std::u16string_view name, std::u16string_view value) {
    return SetEnvironmentVariableW(win::Wide(name).c_str(), win::Wide(value).c_str()) != 0;
}

bool Unset(std::u16string_view name) {
    return SetEnvironmentVariableW(win::Wide(name).c_str(), nullptr) != 0;
}

std::vector<std::u16string> Entries() {
    std::vector<std::u16string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return entries;
    // The block is a run of terminated strings ended by an empty one, so each step skips the text
    // and its terminator.
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1)
        entries.push_back(win::FromWide(entry, wcslen(entry)));
    FreeEnvironmentStringsW(block);
    return entries;
}

}  // namespace platform::env
