#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace runner::fastmode {

// Fast mode's files: "config.json" (the rewritten configuration, which holds the lines'
// credentials), "core.log" and "core.old.log", all in "Halvenor/fastmode" under the user's local
// application data folder.

// The folder of the running executable; empty when it cannot be told.
std::u16string RunnerDir();
// The full path of one of fast mode's files; empty without a local application data folder.
std::u16string FastModeFilePath(std::string_view fileName);
// The core executable is in `folder` and is not a folder itself.
bool IsCoreExecutablePresent(std::u16string_view folder);
// The folder exists afterwards, its parents created as needed; false with
// platform::errors::Last() set otherwise.
bool EnsureDirectory(std::u16string_view folder);
// Writes `bytes` to "<path>.tmp", flushes it and moves it over `path`; on POSIX the file is the
// user's alone (0600). False with the Win32 error in `error` (0 for a short write); the
// temporary file does not stay behind.
bool AtomicWriteFile(std::u16string_view path, std::string_view bytes, uint32_t* error);

}  // namespace runner::fastmode
