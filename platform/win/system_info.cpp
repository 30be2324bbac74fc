/*
 * Names the platform and asks Windows whether client-area animations are off; a failed query
 * answers false.
 */
#include "platform/system_info.h"

#include <windows.h>

namespace platform::system_info {
const char* const kOperatingSystem = "windows";

bool ReducedMotionPreferred() {
    BOOL animations = TRUE;
    if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animations, 0)) return false;
    return animations == FALSE;
}
}  // namespace platform::system_info
