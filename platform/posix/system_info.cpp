/*
 * Answers with constants: "linux" as system, no reduced motion.
 */
#include "platform/system_info.h"

namespace platform::system_info {
const char* const kOperatingSystem = "linux";

bool ReducedMotionPreferred() {
    return false;
}
}  // namespace platform::system_info
