/*
 * Builds the paths of fast mode's files and checks, writes and removes those files. The
 * configuration paths lie under the local application data folder and are empty when that folder
 * is unknown, which the removal functions take as nothing to do. Error codes come from the
 * platform layer, with 0 for success.
 */
#include "runner/fastmode/core_files.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "runner/env_util.h"
#include "runner/fastmode/core_launch.h"
#include "runner/text_util.h"

namespace runner::fastmode {

std::u16string RunnerDir() {
    const std::u16string exe = ExePath();
    const size_t separator = exe.rfind(platform::folders::kSeparator);
    // Callers have to expect an empty folder; IsCoreExecutablePresent answers false for it.
    if (separator == std::u16string::npos) return {};
    return exe.substr(0, separator);
}

std::u16string FastModeFilePath(std::string_view fileName) {
    const std::u16string local = LocalAppDataDir();
    // Without this check the joined result would be a relative path and depend on the current
    // directory.
    if (local.empty()) return {};
    const std::string relative = PathJoin(PathJoin("Halvenor", "fastmode"), fileName);
    return Utf8ToWide(PathJoin(WideToUtf8(local), relative));
}

std::u16string LatencyTestConfigPath() {
    const std::u16string local = LocalAppDataDir();
    if (local.empty()) return {};
    return Utf8ToWide(PathJoin(WideToUtf8(local), PathJoin("Halvenor", "urltest.json")));
}

namespace {

// The file and the temporary one its writer may have left half-way: 0, or the first error.
uint32_t RemoveWithTemporary(const std::u16string& path) {
    if (path.empty()) return 0;
    for (const std::u16string& one : {path, path + u".tmp"}) {
        const uint32_t error = platform::files::Delete(one);
        // A file that is already gone counts as removed. Any other error ends the loop, so the
        // ".tmp" file is not tried after it.
        if (error != 0 && error != platform::errors::kFileNotFound &&
            error != platform::errors::kPathNotFound)
            return error;
    }
    return 0;
}

}  // namespace

uint32_t RemoveFastModeConfig() {
    return RemoveWithTemporary(FastModeFilePath("config.json"));
}

std::vector<std::pair<std::u16string, uint32_t>> RemoveLeftCoreConfigurations() {
    std::vector<std::pair<std::u16string, uint32_t>> left;
    for (const std::u16string& path : {FastModeFilePath("config.json"), LatencyTestConfigPath()}) {
        // A failure on one configuration does not stop the other. The entry names the main path
        // even when its ".tmp" file caused the error.
        if (const uint32_t error = RemoveWithTemporary(path)) left.emplace_back(path, error);
    }
    return left;
}

bool IsCoreExecutablePresent(std::u16string_view folder) {
    if (folder.empty()) return false;
    const auto found =
        platform::files::Query(Utf8ToWide(PathJoin(WideToUtf8(folder), kCoreExeName)));
    return found.exists && !found.directory;
}

bool EnsureDirectory(std::u16string_view folder) {
    return MakeDirs(folder);
}

bool AtomicWriteFile(std::u16string_view path, std::string_view bytes, uint32_t* error) {
    const platform::files::WriteWholeResult result = platform::files::WriteWhole(path, bytes);
    if (error) *error = result.error;
    return result.ok();
}

}  // namespace runner::fastmode
