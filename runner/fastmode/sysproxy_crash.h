#pragma once

#include <cstdint>

#include "runner/fastmode/sysproxy_restore.h"

namespace runner::fastmode {

// A ready-made, fixed-size image of what a restore would write (the per-connection options of
// every dial-up entry and of the LAN, then the registry values), replayed when the runner dies
// unexpectedly or the session ends. The replay's own code allocates nothing, takes no lock and
// logs nothing: it reads the static image and stack buffers and calls the registry and the proxy
// options directly, so any thread may run it, a crash handler's included. Those calls are the
// system's: on Windows the registry and WinINet take locks of their own and may allocate, so a
// replay can wait for ever on one a crashed thread still holds (the watchdog below ends that);
// the POSIX stand-ins make only async-signal-safe calls on their files.

// Prepared from the record of the user's settings before an apply points anything at us; a plan
// with no writes, more than four, or a value or LAN text too long for the image leaves it
// disarmed. Dial-up entries beyond the image's room are left out, and the log-on restore is then
// kept for them.
void ArmCrashSnapshot(const RestorePlan& plan, int32_t port);
// At most once per arming, however many threads call it. Gives back each dial-up entry still on
// our proxy, and the LAN while "ProxyServer" is still exactly ours (ignoring case): anything else
// there belongs to someone else. The log-on restore goes only once everything is written; the
// backup file is left to the next start.
// Bounded: a restore that waits on one registry or WinINet call for the limit (3 s; their locks
// may be held by the thread that crashed) ends the process with kEmergencyRestoreTimedOut, from
// a watchdog thread started with the first arming. Each call that comes back starts the limit
// again, so a slow restore that keeps moving is never cut.
void EmergencyProxyRestore();
inline constexpr int kEmergencyRestoreTimedOut = 3;
// How long the restore may wait on one call.
void SetEmergencyRestoreLimitMs(int32_t limit);
void DisarmCrashSnapshot();
// The emergency restore of a process that is ending (a crash, the session's end, an exit whose
// restore failed): from its first moment no apply, enable or guard tick points the proxy at us
// again.
void FinalProxyRestore();
// The final restore for every end that skips the orderly quit: a crash (the crash hook) and an
// exit() called from inside a library (the toolkit's X11 plug-in ends the process so when the
// display goes away). Once per process; a restore that already ran makes both a no-op.
void InstallFinalRestoreHooks();
bool ProxyRestoreIsFinal();
bool IsCrashSnapshotArmed();

}  // namespace runner::fastmode
