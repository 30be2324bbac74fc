/*
 * Creation fails on every call here: the result is null, with code 50 stored if the caller gave a
 * place for it.
 */
#include "platform/message_window.h"

namespace platform::message_window {

std::unique_ptr<MessageWindow> Create(std::function<void()>, uint32_t* error) {
    if (error) *error = 50;  // ERROR_NOT_SUPPORTED
    return nullptr;
}

}  // namespace platform::message_window
