/*
 * Wraps a Win32 event, owned and closed by the object, as a signal to wake a waiting thread.
 */
#include "platform/wake.h"

#include <windows.h>

#include "platform/win/handle_wait.h"

namespace platform::wake {
namespace {

class EventWake final : public Wake {
  public:
    explicit EventWake(HANDLE handle) : m_handle(handle) {}
    ~EventWake() override { CloseHandle(m_handle); }

    void Give() override { SetEvent(m_handle); }

    bool Wait(int64_t ms) override { return win::WaitSignalled(m_handle, ms); }

  private:
    HANDLE m_handle;
};

}  // namespace

std::unique_ptr<Wake> Wake::Create() {
    // Auto-reset and initially unset: a satisfied wait consumes the signal, and several gives
    // before it count as one.
    HANDLE handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!handle) return nullptr;
    return std::make_unique<EventWake>(handle);
}

}  // namespace platform::wake
