/*
 * Builds the core log's path in UTF-8 with PathJoin and widens it only at the end.
 */
#include "runner/fastmode/core_log_path.h"

#include "runner/text_util.h"

namespace runner::fastmode {

std::u16string CoreLogPath() {
    const std::u16string local = LocalAppDataDir();
    if (local.empty()) return {};
    const std::string relative = PathJoin(PathJoin("Halvenor", "fastmode"), "core.log");
    return Utf8ToWide(PathJoin(WideToUtf8(local), relative));
}

}  // namespace runner::fastmode
