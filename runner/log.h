#pragma once

#include <string_view>

namespace runner {

// The runner's two log sinks. Each writes its prefix, the text and a line feed as one piece to the
// debugger output and to standard error, unbuffered: the line is out of the process when the call
// returns, so a process ended without destructors keeps it. No time stamp, no lock, no
// de-duplication, no file: callers that need those do it first. Never fails towards the caller;
// any thread.

// "[halvenor] " + text
void LogLine(std::u16string_view text);
// "[halvenor/vpn] " + text, for the bridge/vpn channel's code.
void ChannelLogLine(std::u16string_view text);

}  // namespace runner
