/*
 * Keeps a one-time flag in the current user's registry; a failure to open or query it reads as not
 * shown.
 */
#include "runner/close_hint.h"

#include <cstdint>

#include "platform/registry.h"

namespace runner {

namespace reg = platform::registry;

bool ReadCloseHintShown() {
    reg::Key key;
    if (key.Open(reg::Hive::currentUser, kCloseHintKey, reg::kQueryValue) != 0) return false;
    uint32_t type = 0, value = 0, size = sizeof(value);
    if (key.Query(kCloseHintValue, &type, reinterpret_cast<uint8_t*>(&value), &size) != 0) {
        return false;
    }
    // A successful query is not enough: a value of another type, or a DWORD of 0, also counts as
    // not shown.
    return type == reg::kTypeDword && size == sizeof(value) && value != 0;
}

void WriteCloseHintShown() {
    reg::Key key;
    if (key.Create(reg::Hive::currentUser, kCloseHintKey, reg::kSetValue) != 0) return;
    const uint32_t one = 1;
    key.Set(kCloseHintValue, reg::kTypeDword, reinterpret_cast<const uint8_t*>(&one), sizeof(one));
}

}  // namespace runner
