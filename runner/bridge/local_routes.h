#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runner/bridge/reply_shaping.h"
#include "runner/bridge/route_table.h"

namespace runner::bridge {

struct LaneContext;

// The job of every local route: the handler of the row's shape, shaped into the reply.
CallOutcome ExecuteLocalCommand(LaneContext& context, const RouteSpec& row, const std::string& name,
                                const std::vector<uint8_t>& bytes, const std::string& config,
                                bool on);

}  // namespace runner::bridge
