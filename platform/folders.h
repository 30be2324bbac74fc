#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Where things live, and how paths are spelt on this platform.
//   Windows: "\" separates; "C:\a" is the shortest rooted path, so a separator before index 3
//            is never climbed; machine data "C:\ProgramData".
//   POSIX:   "/" separates; "/a" is the shortest rooted path, so the root separator (index 0) is
//            never climbed; machine data "/var/lib".
namespace platform::folders {

extern const char16_t kSeparator;
// A separator at this index or later has a parent folder before it worth creating.
extern const size_t kFirstClimbableSeparator;
extern const std::u16string_view kDefaultProgramData;

// The shell's per-user local application data folder, asked without the environment
// (Windows: SHGetFolderPathW with CSIDL_LOCAL_APPDATA; POSIX: $HOME/.local/share). Empty when
// there is none.
std::u16string ShellLocalAppData();

// A folder on the volume that holds the current user's registry values, for telling a full disk
// from other refusals (Windows: the profile folder, SHGetFolderPathW with CSIDL_PROFILE; POSIX:
// the registry stand-in's base, $XDG_CONFIG_HOME or $HOME/.config). Empty when there is none.
std::u16string UserSettingsFolder();

// Whether `path` names a place without a current folder to start from (POSIX: it begins with
// "/"; Windows: a drive and its root, "C:\", or a network path, "\\server").
bool IsFullPath(std::u16string_view path);

}  // namespace platform::folders
