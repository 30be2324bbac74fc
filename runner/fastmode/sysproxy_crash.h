#pragma once

#include <cstdint>

#include "runner/fastmode/sysproxy_restore.h"

namespace runner::fastmode {

// A ready-made, fixed-size image of what a restore would write (the per-connection options of
// every dial-up entry and of the LAN, then the registry values), replayed when the runner dies
// unexpectedly or the session ends: no heap, no locks, no files, so it is safe from a crash
// handler on any thread.

// Prepared after every successful apply; a plan with no writes, more than four, or a value or LAN
// text too long for the image leaves it disarmed. Dial-up entries beyond the image's room are
// left out, and the log-on restore is then kept for them.
void ArmCrashSnapshot(const RestorePlan& plan, int32_t port);
// At most once per arming, however many threads call it. Writes only while "ProxyServer" is
// still exactly ours (ignoring case): anything else there belongs to someone else. The log-on
// restore goes only once everything is written; the backup file is left to the next start.
void EmergencyProxyRestore();
void DisarmCrashSnapshot();
bool IsCrashSnapshotArmed();

}  // namespace runner::fastmode
