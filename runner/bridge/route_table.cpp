/*
 * Holds the fixed table that decides, by method name, how a channel call is run and how its result
 * is shaped. DispatchVpnCall fetches a row with FindRoute, reads the arguments the row asks for
 * and passes the row on to the code that runs and shapes the call. The rows are compile-time
 * constants, so pointers to them stay valid while jobs run and can be read from several lanes
 * without a lock.
 */
#include "runner/bridge/route_table.h"

namespace runner::bridge {

namespace {

using K = RouteKind;
using L = LaneId;
using S = ReplyShape;

// The initialisers are positional, so a change in the order of RouteSpec's fields must be made in
// each row too. A row without an argument needs "" as argKey, since its first character is read.
// With fewer rows than kRouteCount the rest would have a null name, which FindRoute must not
// compare.
constexpr RouteSpec kRoutes[kRouteCount] = {
    {"start", K::kPipe, "start", 160000, true, "", false, true, L::kLong, S::kStart, false},
    {"stop", K::kPipe, "stop", 8000, false, "", false, false, L::kLong, S::kStop, false},
    {"status", K::kPipe, "status", 8000, false, "", true, false, L::kShort, S::kStatus, false},
    {"switchNode", K::kPipe, "switchNode", 8000, false, "tag", false, false, L::kShort,
     S::kSwitchNode, false},
    {"setMode", K::kPipe, "setMode", 8000, false, "mode", false, false, L::kShort,
     S::kFireAndForget, true},
    {"stats", K::kPipe, "stats", 8000, false, "", true, false, L::kShort, S::kStats, false},
    {"delays", K::kPipe, "delays", 8000, false, "", true, false, L::kShort, S::kDelays, false},
    {"urltest", K::kPipe, "urltest", 8000, false, "", false, false, L::kShort, S::kFireAndForget,
     false},
    {"urltestConfig", K::kLocalPlaceholder, "", 0, true, "", false, false, L::kUrlTest, S::kUrlTest,
     false},
    {"rulesetDir", K::kLocal, "", 0, false, "", false, false, L::kFile, S::kRuleSetDir, false},
    {"writeRuleSet", K::kLocal, "", 0, false, "", false, false, L::kFile, S::kWriteRuleSet, false},
    {"neLog", K::kLocal, "", 0, false, "", false, false, L::kFile, S::kKernelLog, false},
    {"stopMonitors", K::kLocal, "", 0, false, "", false, false, L::kInline, S::kNoop, false},
    {"appVersion", K::kLocal, "", 0, false, "", false, false, L::kInline, S::kAppVersion, false},
    {"fastModeEnable", K::kLocal, "", 0, true, "", false, false, L::kFastMode, S::kFastModeEnable,
     false},
    {"fastModeDisable", K::kLocal, "", 0, false, "", false, false, L::kFastMode,
     S::kFastModeDisable, false},
    {"fastModeStatus", K::kLocal, "", 0, false, "", false, false, L::kInline, S::kFastModeStatus,
     false},
    {"autoStartGet", K::kLocal, "", 0, false, "", false, false, L::kFile, S::kAutoStartGet, false},
    {"autoStartSet", K::kLocal, "", 0, false, "", false, false, L::kFile, S::kAutoStartSet, false},
    {"detectNetworkConflicts", K::kLocal, "", 0, false, "", false, false, L::kFile,
     S::kNetConflicts, false},
};

}  // namespace

// The pointer carries no length; a loop over the rows has to stop at kRouteCount.
const RouteSpec* RouteTable() {
    return kRoutes;
}

const RouteSpec* FindRoute(std::string_view method) {
    // Scans in table order, so the first of two rows with the same name would win.
    for (const RouteSpec& row : kRoutes) {
        if (method == row.name) return &row;
    }
    return nullptr;
}

// The number of the shape is the index, so the names must follow the order of ReplyShape: kNoop,
// 8, is the ninth entry. A value outside the list gives "?" and is not read out of bounds.
const char* ShapeMemberName(ReplyShape shape) {
    static constexpr const char* names[] = {
        "kStart",          "kStop",          "kStatus",       "kStats",          "kDelays",
        "kSwitchNode",     "kFireAndForget", "kAppVersion",   "kNoop",           "kRuleSetDir",
        "kWriteRuleSet",   "kKernelLog",     "kUrlTest",      "kFastModeEnable", "kFastModeDisable",
        "kFastModeStatus", "kAutoStartGet",  "kAutoStartSet", "kNetConflicts",
    };
    int index = int(shape);
    return index >= 0 && index < int(std::size(names)) ? names[index] : "?";
}

}  // namespace runner::bridge
