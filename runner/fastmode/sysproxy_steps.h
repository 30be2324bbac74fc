#pragma once

namespace runner::fastmode {

// Tests end a process after any single change to the user's proxy settings or their safety nets,
// and after each step of fast mode's start, to prove the recovery; the product leaves the
// observer unset.
using SysproxyStepObserver = void (*)(const char* step);

void SetSysproxyStepObserver(SysproxyStepObserver observer);
// Called right after each change is made.
void SysproxyStep(const char* step);

}  // namespace runner::fastmode
