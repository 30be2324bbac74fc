#include "runner/diagnostics_report.h"

#include "runner/bridge/local_commands.h"
#include "runner/bridge/work_lanes.h"
#include "runner/text_util.h"

namespace runner {

// The sections the bridge knows today; the runner shell's full report grows from here.
std::string BuildDiagnosticsReport(bridge::LaneContext& context) {
    bridge::AppVersion version = bridge::BuildAppVersion();
    std::string warnings = context.LastWarnings();
    std::string report;
    report += "版本: " + version.name + " (" + std::to_string(version.code) + ")\n";
    report += "规则集目录: " + WideToUtf8(bridge::RuleSetDir()) + "\n";
    report += "最近一次配置告警: " + (warnings.empty() ? std::string("(无)") : warnings) + "\n";
    return report;
}

}  // namespace runner
