#include "platform/single_instance.h"

#include <windows.h>

#include "platform/win/wide.h"

namespace platform::single_instance {

std::string RuntimeFolder() {
    return {};
}

InstanceClaim ClaimSingleInstance() {
    // Owned and never closed: Windows releases it when the process ends.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Local\\halvenor.singleton");
    if (!mutex) return InstanceClaim::unknown;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // A second start lets go at once, so it never keeps the name alive for a third one.
        CloseHandle(mutex);
        return InstanceClaim::second;
    }
    return InstanceClaim::first;
}

bool ShowFirstInstance(const std::u16string& windowClass, const std::u16string& title) {
    HWND window = FindWindowW(win::Wide(windowClass).c_str(), win::Wide(title).c_str());
    if (!window) return false;
    // SW_SHOW also brings back a window hidden in the tray; a minimised one needs SW_RESTORE.
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window);
    return true;
}

// The second start shows the window itself; there is nothing to listen for.
struct ShowRequestListener::State {};

ShowRequestListener::ShowRequestListener() = default;
ShowRequestListener::~ShowRequestListener() = default;

bool ShowRequestListener::start(std::function<void()>) {
    return true;
}

void ShowRequestListener::stop() {}

}  // namespace platform::single_instance
