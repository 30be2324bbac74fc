#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runner/bridge/pipe_reply.h"

namespace runner::bridge {

class HelperTransportAdapter;

// Why the helper cannot be reached, and what to do about it: the service manager's view, a
// version round trip and a fixed decision table. Read only: nothing here changes the service.

struct HelperServiceState {
    bool managerOpened = false;
    bool serviceOpened = false;
    uint32_t openError = 0;
    bool statusQueried = false;
    uint32_t currentState = 0;
};

struct HelperProbe {
    bool serviceFound = false;
    bool queryFailed = false;
    int32_t state = 0;  // 1 stopped ... 7 paused; 0 unknown
    bool versionAnswered = false;
    bool replyOk = false;
    std::string helperText;
    int32_t proto = 0;
    std::string status;
    int32_t attempts = 0;  // 0..5
};

enum class HelperReach : int32_t { kOutOfReach = 0, kReachableUnhealthy = 1, kHealthy = 2 };
enum class HelperAction : int32_t {
    kUse = 0,
    kInstall = 1,
    kStartService = 2,
    kWaitAndProbe = 3,
    kUpgrade = 4,
    kRestartService = 5,
    kUpdateApp = 6,
    kManual = 7,
};
enum class VersionVerdict : int32_t {
    kVersionMatch = 0,
    kHelperOld = 1,
    kHelperNewer = 2,
    kNoVersion = 3
};

struct HelperDecision {
    HelperReach reach = HelperReach::kOutOfReach;
    HelperAction action = HelperAction::kWaitAndProbe;
    std::string message;
    int32_t retryDelayMs = 0;
    bool answered = false;  // the helper answered the probe's version round trip
};

inline constexpr const char* kExpectedHelperVersion = "3";
inline constexpr int64_t kProbeCacheMs = 3000;
inline constexpr int32_t kMaxProbeAttempts = 5;

const char* ReachName(HelperReach reach);
const char* ActionName(HelperAction action);
const char* VerdictName(VersionVerdict verdict);
const char* ServiceStateName(int32_t state);

HelperServiceState QueryHelperService(std::u16string_view serviceName);
// Fills the service part of a probe from one service-manager read.
void ApplyServiceState(const HelperServiceState& state, HelperProbe& probe);

struct VersionProbe {
    bool answered = false;
    bool decoded = false;
    HelperReply reply;
};
VersionProbe ProbeHelperVersion(HelperTransportAdapter& adapter);

VersionVerdict HelperVersionVerdict(const HelperReply& reply);
HelperDecision DecideHelperAction(const HelperProbe& probe);
std::string DescribeProbe(const HelperProbe& probe, const HelperDecision& decision);

// Fresh or cached verdict for a failed call; false when none is at hand (another thread is
// probing and nothing is cached).
bool ProbeHelperHealth(HelperTransportAdapter& adapter, bool isStart, HelperDecision* decision);
void LogStartupHelperState(HelperTransportAdapter& adapter);

}  // namespace runner::bridge
