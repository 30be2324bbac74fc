#pragma once

#include <string>
#include <string_view>
#include <vector>

// The process environment, in UTF-16.
namespace platform::env {

// Names of the variables that locate the user's and the machine's folders. Windows reads its own
// variables; POSIX reads its counterparts, so that tests steer both the same way:
//   per-user local data:  LOCALAPPDATA  ->  XDG_DATA_HOME
//   temporary files:      TEMP          ->  TMPDIR
//   machine-wide data:    ProgramData   ->  ProgramData (unset on a normal Linux system)
//   the user's home:      USERPROFILE   ->  HOME
extern const std::u16string_view kLocalAppDataVar;
extern const std::u16string_view kUserProfileVar;
extern const std::u16string_view kTempVar;
extern const std::u16string_view kProgramDataVar;

// Where the per-user local data lies inside the user's home folder (kUserProfileVar), for when
// its own variable is not set. Windows: "" (the home folder itself, the log's old fallback);
// POSIX: "/.local/share", the XDG default, never a visible folder in the home.
extern const std::u16string_view kLocalAppDataInProfile;

// The value; empty when the variable is unset, empty or cannot be read (Win32: two calls to
// GetEnvironmentVariableW, the first for the size).
std::u16string Get(std::u16string_view name);
// The value of a variable that names a folder, when it is a full path; empty otherwise. A relative
// value would be read against whatever folder a process happens to start in (the XDG rules say
// to ignore one), so callers fall back as for an unset variable.
std::u16string GetFolder(std::u16string_view name);
// Sets or, with `unset`, removes a variable of this process; false on failure (last error set).
bool Set(std::u16string_view name, std::u16string_view value);
bool Unset(std::u16string_view name);
// This process's whole environment as "NAME=value" entries in block order (Windows:
// GetEnvironmentStringsW, the "=C:=..." entries included; POSIX: environ).
std::vector<std::u16string> Entries();

}  // namespace platform::env
