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
    if (separator == std::u16string::npos) return {};
    return exe.substr(0, separator);
}

std::u16string FastModeFilePath(std::string_view fileName) {
    const std::u16string local = LocalAppDataDir();
    if (local.empty()) return {};
    const std::string relative = PathJoin(PathJoin("Halvenor", "fastmode"), fileName);
    return Utf8ToWide(PathJoin(WideToUtf8(local), relative));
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
    uint32_t ignored = 0;
    uint32_t& failure = error ? *error : ignored;
    failure = platform::errors::kSuccess;
    const std::u16string temporary = std::u16string(path) + u".tmp";
    auto created = platform::files::CreateForWrite(temporary);
    if (!created.file) {
        failure = created.error;
        return false;
    }
    uint32_t written = 0;
    const uint32_t wrote = created.file->Write(reinterpret_cast<const uint8_t*>(bytes.data()),
                                               static_cast<uint32_t>(bytes.size()), written);
    const uint32_t flushed = created.file->Flush();
    created.file.reset();
    // A short write has no error of its own; a failed flush means the bytes may not be there.
    const bool complete = wrote == platform::errors::kSuccess && written == bytes.size();
    if (!complete || flushed != platform::errors::kSuccess) {
        failure = wrote != platform::errors::kSuccess ? wrote : complete ? flushed : 0;
        platform::files::Delete(temporary);
        return false;
    }
    const uint32_t moved = platform::files::MoveReplace(temporary, path);
    if (moved != platform::errors::kSuccess) {
        failure = moved;
        platform::files::Delete(temporary);
        return false;
    }
    return true;
}

}  // namespace runner::fastmode
