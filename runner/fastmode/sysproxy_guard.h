#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runner/fastmode/sysproxy_types.h"

namespace runner::fastmode {

// Group policy that takes the proxy out of the user's hands, and the guard that points the proxy
// back at fast mode when another program takes it. The guard has no thread or timer: it moves one
// tick per fast-mode status poll.

enum class ProxyPolicy {
    policy_ok = 0,
    policy_per_machine,
    policy_locked,
    policy_per_machine_and_locked
};

const char* ProxyPolicyName(ProxyPolicy policy);

struct ProxyGuardState {
    int32_t attempts = 0;
    int32_t calmTicks = 0;
    int32_t failStreak = 0;
    int32_t cooldownTicks = 0;

    bool operator==(const ProxyGuardState&) const = default;
};

struct ProxyGuardVerdict {
    bool reassert = false;
    ProxyGuardState state;
    bool log = false;
};

// True exactly for "policy_ok"; the code's text goes to `code` when given.
bool CheckProxyPolicy(std::string* code);
ProxyGuardVerdict ProxyGuardTick(const ProxyGuardState& state, bool on, bool ours);
ProxyGuardState ProxyGuardBackoff(const ProxyGuardState& state, bool ok);
ProxyOpResult ReassertSystemProxy(int32_t port, const std::vector<std::string>& bypass);

// Why the guard's re-applies fail while the proxy is not ours; empty codes while nothing failed.
struct ProxyGuardFailure {
    std::string code;
    std::string detail;
};

// One guard tick of a status poll that holds fast mode's lock, given whether the live proxy is
// ours (`IsProxyOurs`): whether it is ours afterwards. Lines for the core log go to `logLines`;
// `failure` keeps the last failed re-apply until the proxy is ours again or the guard is off.
bool ProxyGuardPollTick(ProxyGuardState& state, bool on, bool ours, int32_t port,
                        const std::vector<std::string>& bypass, std::vector<std::string>& logLines,
                        ProxyGuardFailure* failure = nullptr);

}  // namespace runner::fastmode
