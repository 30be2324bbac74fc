#include "platform/notify_area.h"

namespace platform::notify_area {

// A desktop's tray on Linux is reached through the toolkit, which the platform layer does not use.
std::unique_ptr<NotifyArea> CreateSystem() {
    return nullptr;
}

}  // namespace platform::notify_area
