/*
 * Reads and sets the calling thread's Win32 last-error code.
 */
#include "platform/errors.h"

#include <windows.h>

namespace platform::errors {

uint32_t Last() {
    return GetLastError();
}
void SetLast(uint32_t code) {
    SetLastError(code);
}

}  // namespace platform::errors
