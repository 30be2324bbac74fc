#pragma once

#include <string>

struct LaneContext;

// The diagnostics report that "neLog" answers (UTF-8).
std::string BuildDiagnosticsReport(LaneContext& context);
