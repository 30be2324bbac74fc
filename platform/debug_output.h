#pragma once

#include <string_view>

// The runner's log sink: the debugger output (OutputDebugStringW on Windows) and standard error.
namespace platform::debug_output {

// Writes the whole line to both sinks, the debugger first. Failures are ignored. Any thread.
void WriteLine(std::u16string_view line);

}  // namespace platform::debug_output
