#pragma once

#include <string>
#include <string_view>

namespace runner {

// Environment and folder helpers of the runner (UTF-16). None raises: the empty text or false is
// the failure value.

// Empty when the variable is unset or empty.
std::u16string GetEnvVar(std::u16string_view name);
// The machine-wide program data folder: its variable, else the platform's default.
std::u16string ProgramDataDir();
// True when the folder exists as a folder afterwards, its missing parents created first (one that
// appears meanwhile counts). False for an empty path, a file in the way or a failed creation; no
// log line, the caller reads platform::errors::Last(). Only the platform separator is climbed.
bool MakeDirs(std::u16string_view path);
// Full path of the running executable; empty on failure.
std::u16string ExePath();

}  // namespace runner
