#pragma once

#include <cstdint>

#include "runner/fastmode/sysproxy_restore.h"

namespace runner::fastmode {

// A ready-made, fixed-size image of the registry writes a restore would do, replayed when the
// runner dies unexpectedly or the session ends: no heap, no locks, no files, so it is safe from a
// crash handler on any thread.

// Prepared after every successful apply; a plan with no writes, more than four, or a text too long
// for the image leaves it disarmed.
void ArmCrashSnapshot(const RestorePlan& plan, int32_t port);
// At most once per arming, however many threads call it. Writes only while "ProxyServer" is
// still exactly ours (ignoring case): anything else there belongs to someone else.
void EmergencyProxyRestore();
void DisarmCrashSnapshot();
bool IsCrashSnapshotArmed();

}  // namespace runner::fastmode
