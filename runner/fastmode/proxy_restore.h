#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace runner::fastmode {

// Putting the user's system proxy back when it still points at us.

enum class RestoreTrust { live = 0, evidence = 1 };

struct ProxyOpResult {
    bool ok = false;
    std::string code;
    std::string detail;
};

// "restored", "cleared", "skip_foreign", "skip_no_proxy" (ok), "restore_failed", "internal".
ProxyOpResult RestoreSystemProxy(const std::vector<int32_t>& ports, RestoreTrust trust);
// Replays the prepared restore image; safe from a crash handler (no heap, no locks, no files).
void EmergencyProxyRestore();
// True when one argument is exactly "--restore-sysproxy".
bool HasRestoreSysproxySwitch(const std::vector<std::string>& arguments);

}  // namespace runner::fastmode
