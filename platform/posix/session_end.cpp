#include "platform/session_end.h"

namespace platform::session_end {

bool IsSessionEnding(const void*) {
    return false;
}

}  // namespace platform::session_end
