#pragma once

// The end of the user's session (log-off or shut-down), as the main window's native messages
// announce it.
namespace platform::session_end {

// `nativeMessage` is what the GUI toolkit hands to a window's native-event hook (an MSG* on
// Windows). True only when the session really ends: WM_ENDSESSION with a non-zero wParam.
// POSIX: always false (there is no such message; the process gets SIGTERM like any other).
bool IsSessionEnding(const void* nativeMessage);

}  // namespace platform::session_end
