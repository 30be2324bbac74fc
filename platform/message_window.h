#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// A hidden window that only receives one private message, for waking the thread that owns it.
//   Windows: a message-only window of class "HalvenorVpnChannelHopper"; the message is 0x8029
//            (WM_APP + 0x29), both parameters 0.
//   POSIX:   not available (Create fails with ERROR_NOT_SUPPORTED); the Qt shell wakes its thread
//            through the engine's task runner instead.
namespace platform::message_window {

inline constexpr uint32_t kWakeMessage = 0x8029;

class MessageWindow {
  public:
    virtual ~MessageWindow() = default;  // destroys the window (on its own thread)
    // Any thread: posts the private message; 0 or the Win32 error.
    virtual uint32_t Post() = 0;
    virtual bool Alive() const = 0;
};

// On the calling thread, which must run a message loop; `onWake` runs there for each message.
std::unique_ptr<MessageWindow> Create(std::function<void()> onWake, uint32_t* error);

}  // namespace platform::message_window
