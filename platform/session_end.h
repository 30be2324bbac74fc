#pragma once

#include <string_view>

// The end of the user's session (log-off or shut-down), and an installer closing the program, as
// the main window's native messages announce them.
//   Windows: WM_ENDSESSION with a non-zero wParam (zero: another program refused the end and the
//            session goes on). With ENDSESSION_CLOSEAPP in lParam it is Restart Manager closing
//            the program so that an installer can replace files it holds; the session goes on.
//   POSIX:   there is no such message (the session's end arrives as SIGTERM or SIGHUP, see
//            quit_signals). A `StandInMessage` handed to a window's native-event hook under the
//            event type `kStandInEventType` plays the Windows message, so the window's path can
//            be driven as Windows drives it.
namespace platform::session_end {

enum class SessionEnd {
    none,
    // Log-off or shut-down goes ahead: the process may be ended without any further event.
    session,
    // Restart Manager asks the program to close; the session goes on.
    appClose,
};

struct StandInMessage {
    bool goesAhead = true;  // WM_ENDSESSION's wParam
    bool closeApp = false;  // ENDSESSION_CLOSEAPP in its lParam
};
inline constexpr std::string_view kStandInEventType = "halvenor_session_end";

// `eventType` and `nativeMessage` as the GUI toolkit hands them to a window's native-event hook
// (an MSG* on Windows, whatever the event type).
SessionEnd ReadSessionEnd(std::string_view eventType, const void* nativeMessage);

}  // namespace platform::session_end
