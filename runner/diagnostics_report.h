#pragma once

#include <string>

namespace runner {

namespace bridge {
struct LaneContext;
}

// The diagnostics report that "neLog" answers (UTF-8).
std::string BuildDiagnosticsReport(bridge::LaneContext& context);

}  // namespace runner
