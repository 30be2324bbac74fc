/*
 * Handles no quit signals: installing gives -1 and no request is ever reported.
 */
#include "platform/quit_signals.h"

namespace platform::quit_signals {

int Install() {
    return -1;
}

bool TakeRequests() {
    return false;
}

}  // namespace platform::quit_signals
