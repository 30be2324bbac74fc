#include "platform/session_end.h"

#include <windows.h>

namespace platform::session_end {

SessionEnd ReadSessionEnd(std::string_view, const void* nativeMessage) {
    const auto* message = static_cast<const MSG*>(nativeMessage);
    // wParam is zero when another program refused the end and the session goes on.
    if (!message || message->message != WM_ENDSESSION || message->wParam == 0) {
        return SessionEnd::none;
    }
    return (message->lParam & ENDSESSION_CLOSEAPP) != 0 ? SessionEnd::appClose
                                                        : SessionEnd::session;
}

}  // namespace platform::session_end
