#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/encodable_value.h"
#include "runner/bridge/pipe_reply.h"
#include "runner/bridge/route_table.h"

namespace runner::bridge {

// What every routed bridge/vpn call ends as, and how helper results and local results become it.

// Strips space, tab, CR and LF (not vertical tab or form feed) at both ends.
std::string_view TrimBlanks(std::string_view text);

struct CallOutcome {
    bool isError = false;
    std::string code;
    std::string message;
    engine::EncodableValue value;
};

struct ShapedReply {
    enum Kind : int32_t { kNull = 0, kText = 1, kBool = 2, kVersion = 3, kError = 4 };
    Kind kind = kNull;
    std::string text;
    bool flag = false;
    std::string code;
    std::string versionName;
    int32_t versionCode = 0;
    std::string logText;
    bool hasWarnings = false;
    std::string warnings;
};

struct StartResult {
    bool ok = false;
    std::string code;
    std::string message;
    std::string warnings;
};

struct LocalResult {
    bool ok = false;
    std::string text;
    std::string name;
    int32_t number = 0;
};

struct Failure {
    std::string code;
    std::string message;
};

// Writes the log text, if any, to the channel log.
CallOutcome OutcomeToReply(const ShapedReply& shaped);
Failure NotWiredOutcome();

ShapedReply ShapePipeReply(const RouteSpec& row, CallClass cls, const HelperReply& reply,
                           const Failure& failure);
StartResult ShapeStartReply(CallClass cls, const HelperReply& reply, const Failure& failure);
// Nothing for a status that cannot be read; "disconnected" for a helper known to be absent or
// stopped, "unreachable" for any other that could not be reached.
std::optional<std::string> ShapeStatusReply(CallClass cls, const HelperReply& reply,
                                            const Failure& failure = {});
std::string ShapeStatsReply(CallClass cls, const HelperReply& reply);
std::string ShapeDelaysReply(CallClass cls, const HelperReply& reply);
std::string ShapeSwitchNodeReply(CallClass cls, const HelperReply& reply);
ShapedReply ShapeLocalReply(const RouteSpec& row, const LocalResult& result);
std::string JsonObjectOrEmpty(std::string_view text);
ShapedReply ShapeName(const RouteSpec& row, const char* words);

struct LaneContext;
// The job of every pipe route: one exchange with the helper service on the row's lane.
CallOutcome ExecutePipeCommand(LaneContext& context, const RouteSpec& row,
                               const std::string& config, const std::string& arg);

}  // namespace runner::bridge
