#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace runner::fastmode {

// Fast mode's files: "config.json" (the rewritten configuration, which holds the lines'
// credentials), "core.log" and "core.old.log", all in "Halvenor/fastmode" under the user's local
// application data folder.

// The folder of the running executable; empty when it cannot be told.
std::u16string RunnerDir();
// The full path of one of fast mode's files; empty without a local application data folder.
std::u16string FastModeFilePath(std::string_view fileName);
// "Halvenor/urltest.json" under the local application data folder, where the app writes the
// latency test's configuration (as full of passwords as "config.json"); empty without that folder.
std::u16string LatencyTestConfigPath();
// Deletes "config.json" and its temporary file: 0, or the first error other than "not there".
uint32_t RemoveFastModeConfig();
// Deletes both configurations and their temporary files, as a run that ended without its clean-up
// left them: the paths that could not go, each with its error.
std::vector<std::pair<std::u16string, uint32_t>> RemoveLeftCoreConfigurations();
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
