#pragma once

// The operating system's name as the app's diagnostics write it: "windows" or "linux".
namespace platform::system_info {
extern const char* const kOperatingSystem;

// Whether the user asked the system to reduce motion (on Windows: "Show animations in Windows"
// turned off). False when the platform does not say.
bool ReducedMotionPreferred();
}  // namespace platform::system_info
