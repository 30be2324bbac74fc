#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace runner::fastmode {

// How one start of the core is described: executable, arguments, stop event, environment, and
// the detail facts every fast-mode step reports its failures with.

// The core's file name beside the runner ("ulvan-core.exe" on Windows).
inline constexpr std::string_view kCoreExeName = HALVENOR_CORE_FILE;
// The variable through which the core also learns the stop event's name.
inline constexpr std::string_view kStopEventVariable = "XANDEL_STOP_EVENT";

struct CoreLaunchInput {
    std::string exeFolder;  // the runner folder (UTF-8)
    std::string exeName;    // empty: kCoreExeName
    std::string configPath;
    int32_t port = 0;           // only checked here; the configuration carries it
    std::string stopEventName;  // empty: no stop event
};

struct CoreLaunchSpec {
    bool ok = false;
    std::string code;  // a launch or stop-name code when not ok
    std::string exePath;
    std::string workingFolder;
    std::vector<std::string> args;              // "-c" path [ "-stop-event" name ]
    std::string commandLine;                    // QuoteArg of the path and of every argument
    std::vector<std::string> extraEnvironment;  // empty or "XANDEL_STOP_EVENT=<name>"
};

// Codes, in the order the checks run: "launch_no_exe_dir", "launch_bad_exe_name",
// "launch_no_config", "launch_bad_port", then the stop-name codes.
CoreLaunchSpec MakeCoreLaunchSpec(const CoreLaunchInput& input);

// One argument as the C run-time's parser on Windows reads it back.
std::string QuoteArg(std::string_view argument);

// The brand id's accepted form + "-fast-core-stop"; empty when the brand id is refused.
std::string StopEventName(std::string_view brandId);
// "Global\" + the name without its prefix. Refusals: "stop_name_empty", "stop_name_local_ns",
// "stop_name_only_prefix", "stop_name_extra_backslash", "stop_name_control_char",
// "stop_name_too_long" (over 200 bytes in full).
bool NormaliseStopEventName(std::string_view name, std::string* full, std::string* code);

// The core's whole environment: this process's entries in order, without the names that begin
// with "XANDEL_" or "ULVAN_" (any case), then `extra`. So a stop-event variable the runner itself
// inherited never reaches the core.
std::vector<std::u16string> BuildCoreEnvironment(const std::vector<std::string>& extra);

// "step=<step> op=<operation> err=<error>".
std::string StepDetail(std::string_view step, std::string_view operation, uint32_t error);
// Appends a non-empty fact, one blank after a non-empty detail.
void AppendDetail(std::string& detail, std::string_view fact);

}  // namespace runner::fastmode
