#include "platform/session_end.h"

#include <windows.h>

namespace platform::session_end {

bool IsSessionEnding(const void* nativeMessage) {
    const auto* message = static_cast<const MSG*>(nativeMessage);
    // wParam is zero when another program refused the end and the session goes on.
    return message && message->message == WM_ENDSESSION && message->wParam != 0;
}

}  // namespace platform::session_end
