/*
 * Works out the user's data and settings folders from the environment and tells full paths from
 * relative ones. Either lookup gives an empty string when it finds no base folder, so callers must
 * check for that.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/posix/xdg.h"
#include "platform/text.h"

namespace platform::folders {

const char16_t kSeparator = u'/';
const size_t kFirstClimbableSeparator = 1;
const std::u16string_view kDefaultProgramData = u"/var/lib";

std::u16string ShellLocalAppData() {
    const char* home = std::getenv("HOME");
    std::string base = home && *home ? home : "";
    if (base.empty()) {
        // Reached only when HOME is unset or empty. The path is copied at once, since a later
        // getpwuid may overwrite the entry.
        if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_dir) base = entry->pw_dir;
    }
    if (base.empty()) return {};
    return text::Utf8ToUtf16(base + "/.local/share");
}

std::u16string UserSettingsFolder() {
    if (const char* config = posix::XdgFolder("XDG_CONFIG_HOME"); config && *config)
        return text::Utf8ToUtf16(config);
    // Unlike ShellLocalAppData, this does not fall back to the account database.
    const char* home = std::getenv("HOME");
    return home && *home ? text::Utf8ToUtf16(std::string(home) + "/.config") : std::u16string();
}

bool IsFullPath(std::u16string_view path) {
    return !path.empty() && path.front() == u'/';
}

}  // namespace platform::folders
