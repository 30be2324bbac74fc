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

namespace {

UINT ShowRequestMessage() {
    static const UINT message = RegisterWindowMessageW(L"halvenor.show-window");
    return message;
}

}  // namespace

bool ShowFirstInstance(const std::u16string& windowClass, const std::u16string& title) {
    const std::wstring className = win::Wide(windowClass);
    HWND window =
        FindWindowW(className.empty() ? nullptr : className.c_str(), win::Wide(title).c_str());
    if (!window) return false;
    // We are the program the user just started, so we may hand the foreground on.
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    AllowSetForegroundWindow(owner);
    // SW_SHOW also brings back a window hidden in the tray; a minimised one needs SW_RESTORE.
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window);
    if (const UINT message = ShowRequestMessage()) PostMessageW(window, message, 0, 0);
    return true;
}

bool IsShowRequest(const void* nativeMessage) {
    const auto* message = static_cast<const MSG*>(nativeMessage);
    const UINT request = ShowRequestMessage();
    return message && request != 0 && message->message == request;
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
