#pragma once

namespace runner::tray {

// Whether the current user's Run value starts this runner.
bool AutoStartGet();
// Writes or deletes the Run value when the state differs; true when autostart is now as asked.
bool AutoStartSet(bool on);

}  // namespace runner::tray
