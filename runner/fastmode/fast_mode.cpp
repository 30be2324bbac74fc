#include "runner/fastmode/fast_mode.h"

namespace runner::fastmode {

// Fast mode is not wired yet: it reports itself as unavailable and never running.

FastModeReply FastModeEnable(const std::string&, int32_t) {
    return {false, "fast_mode_unavailable", "step=enable op=not_built", 0};
}

FastModeReply FastModeDisable() {
    return {true, "not_running", "", 0};
}

FastModeSnapshot FastModePoll() {
    return {};
}

}  // namespace runner::fastmode
