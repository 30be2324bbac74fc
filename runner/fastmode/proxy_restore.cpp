#include "runner/fastmode/proxy_restore.h"

#include <algorithm>

namespace runner::fastmode {

// The system proxy is not managed yet: nothing is ever applied, so there is nothing to restore.

ProxyOpResult RestoreSystemProxy(const std::vector<int32_t>&, RestoreTrust trust) {
    return {true, "skip_no_proxy", trust == RestoreTrust::live ? "trust=live" : "trust=evidence"};
}

void EmergencyProxyRestore() {}

bool HasRestoreSysproxySwitch(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--restore-sysproxy") != arguments.end();
}

}  // namespace runner::fastmode
