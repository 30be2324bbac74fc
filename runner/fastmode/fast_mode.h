#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runner/fastmode/core_config.h"

namespace runner::fastmode {

// Fast mode: the user-level proxy core on a loopback port with the user's system proxy.

struct FastModeReply {
    bool ok = false;
    std::string code;
    std::string detail;
    int32_t port = 0;  // 0 when none
};

struct FastModeSnapshot {
    bool running = false;
    int32_t port = 0;
    bool proxyIsOurs = false;
};

// Starts fast mode; a preferred port of 0 tries the fixed candidates. Failures are in the reply.
FastModeReply FastModeEnable(const std::string& config, int32_t preferredPort);
// Restores the system proxy, then stops the core. Failures are in the reply.
FastModeReply FastModeDisable();
// Never waits for fast mode's lock.
FastModeSnapshot FastModePoll();

}  // namespace runner::fastmode
