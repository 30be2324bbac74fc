/*
 * Tells whether group policy takes the proxy out of the user's hands, and decides tick by tick
 * when to point it back at us. ProxyGuardTick and ProxyGuardBackoff are pure: the first returns
 * the next state before a re-apply, the second the state after its outcome. ProxyGuardPollTick
 * joins them with ReassertSystemProxy and stores the result in the caller's state, the guard's
 * only memory between polls. Waits are counted in calls, so their real length follows the poll
 * rate.
 */
#include "runner/fastmode/sysproxy_guard.h"

#include <algorithm>

#include "platform/registry.h"
#include "runner/fastmode/sysproxy_apply.h"
#include "runner/fastmode/sysproxy_backup.h"
#include "runner/fastmode/sysproxy_snapshot.h"

namespace runner::fastmode {

namespace registry = platform::registry;

namespace {

// Keeps the counter from overflowing; it does not end the re-applies. Once there the count stays
// put, and as 999999 % 20 is 19, ProxyGuardTick no longer asks for a log line.
constexpr int32_t kMaxAttempts = 999999;
constexpr int32_t kCalmTicks = 60;
constexpr int32_t kMaxFailStreak = 30;
constexpr int32_t kMaxCooldown = 30;

// The policy value under one hive, when the key and the value are there.
bool ReadPolicyValue(registry::Hive hive, const char16_t* path, const char16_t* name,
                     uint32_t& value) {
    registry::Key key;
    if (key.Open(hive, path, registry::kQueryValue) != 0) return false;
    bool present = false;
    ReadRegDword(key, name, present, value);
    return present;
}

}  // namespace

const char* ProxyPolicyName(ProxyPolicy policy) {
    switch (policy) {
        case ProxyPolicy::policy_ok:
            return "policy_ok";
        case ProxyPolicy::policy_per_machine:
            return "policy_per_machine";
        case ProxyPolicy::policy_locked:
            return "policy_locked";
        case ProxyPolicy::policy_per_machine_and_locked:
            return "policy_per_machine_and_locked";
    }
    return "";
}

bool CheckProxyPolicy(std::string* code) {
    uint32_t perUser = 1;
    // Only a value that is there and is 0 means per machine; a missing one counts as per user.
    const bool perMachine =
        ReadPolicyValue(
            registry::Hive::localMachine,
            u"SOFTWARE\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
            u"ProxySettingsPerUser", perUser) &&
        perUser == 0;
    constexpr char16_t kLockKey[] =
        u"Software\\Policies\\Microsoft\\Internet Explorer\\Control Panel";
    bool anyLock = false;
    uint32_t largest = 0;
    for (registry::Hive hive : {registry::Hive::currentUser, registry::Hive::localMachine}) {
        uint32_t value = 0;
        if (ReadPolicyValue(hive, kLockKey, u"Proxy", value)) {
            largest = anyLock ? std::max(largest, value) : value;
            anyLock = true;
        }
    }
    // The larger of the two hives' values must be exactly 1: 0 and 1 lock, 1 and 2 do not, nor
    // does having no value.
    const bool locked = anyLock && largest == 1;
    const ProxyPolicy policy = perMachine && locked ? ProxyPolicy::policy_per_machine_and_locked
                               : perMachine         ? ProxyPolicy::policy_per_machine
                               : locked             ? ProxyPolicy::policy_locked
                                                    : ProxyPolicy::policy_ok;
    if (code) *code = ProxyPolicyName(policy);
    return policy == ProxyPolicy::policy_ok;
}

ProxyGuardVerdict ProxyGuardTick(const ProxyGuardState& state, bool on, bool ours) {
    ProxyGuardVerdict verdict;
    // Off returns a fresh state, so no attempts or cooldown carry over to the next time it is on.
    if (!on) return verdict;
    ProxyGuardState next = state;
    if (ours) {
        if (next.cooldownTicks > 0) --next.cooldownTicks;
        if (next.calmTicks < kCalmTicks) ++next.calmTicks;
        if (next.calmTicks >= kCalmTicks) {
            next.attempts = 0;
            next.failStreak = 0;
            next.cooldownTicks = 0;
        }
        verdict.state = next;
        return verdict;
    }
    next.calmTicks = 0;
    // A cooldown of 2 skips two ticks (2 to 1, 1 to 0), and the third re-applies.
    if (next.cooldownTicks > 0) {
        --next.cooldownTicks;
    } else {
        if (next.attempts < kMaxAttempts) ++next.attempts;
        verdict.reassert = true;
        verdict.log = next.attempts == 1 || next.attempts % 20 == 0;
    }
    verdict.state = next;
    return verdict;
}

ProxyGuardState ProxyGuardBackoff(const ProxyGuardState& state, bool ok) {
    ProxyGuardState next = state;
    if (ok) {
        next.failStreak = 0;
        // The first success waits 0 ticks, the second 1, up to 5 from the sixth on, so a program
        // that keeps taking the proxy back is not fought on every poll.
        next.cooldownTicks = std::clamp(next.attempts - 1, 0, 5);
        return next;
    }
    if (next.failStreak < kMaxFailStreak) ++next.failStreak;
    // Failures in a row wait 2, 4, 8, 16 and then 30 ticks. The shift is reached only for streaks
    // below 5, so it cannot overflow.
    next.cooldownTicks =
        next.failStreak >= 5 ? kMaxCooldown : std::min(kMaxCooldown, 1 << next.failStreak);
    next.calmTicks = 0;
    return next;
}

ProxyOpResult ReassertSystemProxy(int32_t port, const std::vector<std::string>& bypass) {
    std::string readDetail;
    ProxySnapshot backup;
    int32_t backupPort = 0;
    // Read before the apply, which may rewrite the record; only the state found here is used, for
    // the note below.
    const BackupState state = ReadBackupFile(backup, backupPort, readDetail);
    // The apply takes what the other program set into the record of the user's settings: that is
    // what the user gets back.
    ProxyOpResult result = ApplySystemProxy(port, bypass);
    if (state == BackupState::unusable) {
        AppendText(result.detail, "backup=corrupt " + readDetail);
    }
    return result;
}

bool ProxyGuardPollTick(ProxyGuardState& state, bool on, bool ours, int32_t port,
                        const std::vector<std::string>& bypass, std::vector<std::string>& logLines,
                        ProxyGuardFailure* failure) {
    ours = on && ours;
    const ProxyGuardVerdict verdict = ProxyGuardTick(state, on, ours);
    state = verdict.state;
    if (failure && (!on || ours)) *failure = {};
    if (!verdict.reassert) return ours;
    const ProxyOpResult result = ReassertSystemProxy(port, bypass);
    // Works on the state the tick just stored, since the wait after a success depends on the
    // attempt counted there.
    state = ProxyGuardBackoff(state, result.ok);
    if (failure)
        *failure = result.ok ? ProxyGuardFailure{} : ProxyGuardFailure{result.code, result.detail};
    const std::string tail = result.detail.empty() ? std::string() : " " + result.detail;
    if (result.ok) {
        ours = true;
        if (verdict.log) {
            logLines.push_back("[guard] sysproxy stolen -> reasserted: " + result.code +
                               " attempt=" + std::to_string(state.attempts) +
                               " next_in_ticks=" + std::to_string(state.cooldownTicks) + tail);
        }
    } else if (state.failStreak < 4 || verdict.log) {
        // The first three failures in a row are logged, later ones only when the tick asked for a
        // line.
        logLines.push_back("[guard] reassert failed (" + result.code +
                           ") attempt=" + std::to_string(state.attempts) +
                           " fail_streak=" + std::to_string(state.failStreak) +
                           " retry_in_ticks=" + std::to_string(state.cooldownTicks) + tail);
    }
    return ours;
}

}  // namespace runner::fastmode
