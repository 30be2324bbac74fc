#include "platform/wake.h"

#include <windows.h>

#include <algorithm>

namespace platform::wake {
namespace {

class EventWake final : public Wake {
  public:
    explicit EventWake(HANDLE handle) : m_handle(handle) {}
    ~EventWake() override { CloseHandle(m_handle); }

    void Give() override { SetEvent(m_handle); }

    bool Wait(int64_t ms) override {
        const DWORD wait =
            ms < 0 ? INFINITE : static_cast<DWORD>(std::min<int64_t>(ms, INFINITE - 1));
        return WaitForSingleObject(m_handle, wait) == WAIT_OBJECT_0;
    }

  private:
    HANDLE m_handle;
};

}  // namespace

std::unique_ptr<Wake> Wake::Create() {
    HANDLE handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!handle) return nullptr;
    return std::make_unique<EventWake>(handle);
}

}  // namespace platform::wake
