#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace runner::bridge {

// How a routed result becomes the reply; the member names are also what the shaping guard logs.
enum class ReplyShape : int32_t {
    kStart = 0,
    kStop = 1,
    kStatus = 2,
    kStats = 3,
    kDelays = 4,
    kSwitchNode = 5,
    kFireAndForget = 6,
    kAppVersion = 7,
    kNoop = 8,
    kRuleSetDir = 9,
    kWriteRuleSet = 10,
    kKernelLog = 11,
    kUrlTest = 12,
    kFastModeEnable = 13,
    kFastModeDisable = 14,
    kFastModeStatus = 15,
    kAutoStartGet = 16,
    kAutoStartSet = 17,
    kNetConflicts = 18,
};

const char* ShapeMemberName(ReplyShape shape);

enum class RouteKind : int32_t { kPipe = 0, kLocal = 1, kLocalPlaceholder = 2 };
// 0 runs inline on the platform thread; 1..5 are the work lanes "long", "short", "file",
// "urltest", "fastmode".
enum class LaneId : int32_t {
    kInline = 0,
    kLong = 1,
    kShort = 2,
    kFile = 3,
    kUrlTest = 4,
    kFastMode = 5
};

struct RouteSpec {
    const char* name;
    RouteKind route;
    const char* command;
    int32_t timeoutMs;
    bool needsConfig;
    const char* argKey;
    bool joinInFlight;
    bool badArgAsHelperError;
    LaneId lane;
    ReplyShape shape;
    bool normaliseArg;
};

inline constexpr int kRouteCount = 20;
const RouteSpec* RouteTable();
// The row whose name equals the method name byte for byte; null when none.
const RouteSpec* FindRoute(std::string_view method);

}  // namespace runner::bridge
