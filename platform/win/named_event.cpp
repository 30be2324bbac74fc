/*
 * Wraps a named Win32 event with which one process signals others. Create makes the event and can
 * set it; Open joins an existing one to wait on. On failure both return null and leave the reason
 * in the thread's last error.
 */
#include "platform/named_event.h"

#include <windows.h>

#include <sddl.h>

#include "platform/win/handle_wait.h"
#include "platform/win/wide.h"

namespace platform::named_event {
namespace {

// Administrators and LocalSystem only: a core under an ordinary token cannot open it.
constexpr wchar_t kDescriptor[] = L"D:P(A;;GA;;;BA)(A;;GA;;;SY)";

class Win32Event final : public NamedEvent {
  public:
    explicit Win32Event(HANDLE handle) : m_handle(handle) {}
    ~Win32Event() override { CloseHandle(m_handle); }

    bool Set() override { return SetEvent(m_handle) != FALSE; }

    bool Wait(int64_t ms) override { return win::WaitSignalled(m_handle, ms); }

  private:
    HANDLE m_handle;
};

}  // namespace

std::unique_ptr<NamedEvent> NamedEvent::Create(const std::u16string& name) {
    if (name.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kDescriptor, SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    // Manual reset, not signalled at first: once set it stays set, releasing current waiters and
    // letting later waits through at once.
    HANDLE handle = CreateEventW(&attributes, TRUE, FALSE, win::Wide(name).c_str());
    // Saved now, because LocalFree may change it.
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    // CreateEventW also succeeds on an existing name, ignoring the descriptor given here; such an
    // event is refused.
    if (handle && error == ERROR_ALREADY_EXISTS) {
        CloseHandle(handle);
        SetLastError(ERROR_ALREADY_EXISTS);
        return nullptr;
    }
    if (!handle) {
        SetLastError(error);
        return nullptr;
    }
    return std::make_unique<Win32Event>(handle);
}

std::unique_ptr<NamedEvent> NamedEvent::Open(const std::u16string& name) {
    if (name.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // SYNCHRONIZE allows waiting only, so Set on an opened event returns false.
    HANDLE handle = OpenEventW(SYNCHRONIZE, FALSE, win::Wide(name).c_str());
    if (!handle) return nullptr;
    return std::make_unique<Win32Event>(handle);
}

}  // namespace platform::named_event
