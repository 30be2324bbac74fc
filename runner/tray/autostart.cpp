#include "runner/tray/autostart.h"

namespace runner::tray {

// Autostart is not wired yet: it is off and cannot be switched on.
bool AutoStartGet() {
    return false;
}

bool AutoStartSet(bool on) {
    return !on;
}

}  // namespace runner::tray
