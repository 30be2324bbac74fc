#include "platform/session_end.h"

namespace platform::session_end {

SessionEnd ReadSessionEnd(std::string_view eventType, const void* nativeMessage) {
    // Anything else is the display server's own event and is not ours to read.
    if (eventType != kStandInEventType || !nativeMessage) return SessionEnd::none;
    const auto* message = static_cast<const StandInMessage*>(nativeMessage);
    if (!message->goesAhead) return SessionEnd::none;
    return message->closeApp ? SessionEnd::appClose : SessionEnd::session;
}

}  // namespace platform::session_end
