#pragma once

#include <string>

namespace runner::fastmode {

// Fast mode's core log, "Halvenor", "fastmode", "core.log" below the local application data
// folder; empty when that folder cannot be found.
std::u16string CoreLogPath();

}  // namespace runner::fastmode
