#pragma once

// The operating system's name as the app's diagnostics write it: "windows" or "linux".
namespace platform::system_info {
extern const char* const kOperatingSystem;
}
