#include "runner/tray/autostart.h"

// Autostart is not wired yet: it is off and cannot be switched on.
bool AutoStartGet() { return false; }

bool AutoStartSet(bool on) { return !on; }
