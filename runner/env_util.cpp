/*
 * Wraps the platform layer's lookups of variables and the executable path, and creates folder
 * chains. The functions share no state.
 */
#include "runner/env_util.h"

#include "platform/env.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process_info.h"

namespace runner {

std::u16string GetEnvVar(std::u16string_view name) {
    return platform::env::Get(name);
}

std::u16string ProgramDataDir() {
    std::u16string value = GetEnvVar(platform::env::kProgramDataVar);
    return value.empty() ? std::u16string(platform::folders::kDefaultProgramData) : value;
}

// Works from the leaf up, then creates on the way back. If only the first folder of a\\b\\c
// exists, the calls climb to a, then create b and c. Each call gets a shorter path, so the
// recursion ends.
bool MakeDirs(std::u16string_view path) {
    if (path.empty()) return false;
    if (auto found = platform::files::Query(path); found.exists) return found.directory;
    size_t separator = path.rfind(platform::folders::kSeparator);
    if (separator != std::u16string_view::npos &&
        separator >= platform::folders::kFirstClimbableSeparator &&
        !MakeDirs(path.substr(0, separator))) {
        return false;
    }
    uint32_t error = platform::files::CreateFolder(path);
    // Another thread or program may have made it in the meantime.
    return error == platform::errors::kSuccess || error == platform::errors::kAlreadyExists;
}

std::u16string ExePath() {
    return platform::process_info::ExePath();
}

}  // namespace runner
