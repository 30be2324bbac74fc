#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace runner::fastmode {

// Report lines about other VPN and proxy software, the last one always "verdict:" followed by the
// comma-joined findings or "none". Only reads the process list and the user's proxy settings.
std::vector<std::string> DetectNetworkConflicts(const std::vector<int32_t>& ownProxyPorts);

}  // namespace runner::fastmode
