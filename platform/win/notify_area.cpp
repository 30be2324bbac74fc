/*
 * Puts an icon in the Windows notification area and turns the shell's messages into calls on an
 * Events object. Open creates a hidden top-level window whose thread must pump messages; the shell
 * sends icon events to that window, and Procedure passes them on. AddIcon works only after Open.
 * Other threads reach the window's thread through PostRefresh. DeleteIcon has to run before Close,
 * which destroys the window that identifies the icon.
 */
#include "platform/notify_area.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>

#include "platform/win/notify_area_win.h"
#include "platform/win/system_library.h"
#include "platform/win/wide.h"

namespace platform::notify_area {
namespace win {

namespace {

// Looked up at run time: both appeared in Windows 10 1607.
int SmallIconMetric(int index) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    using ForDpi = int(WINAPI*)(int, UINT);
    using SystemDpi = UINT(WINAPI*)();
    auto forDpi = user32 ? reinterpret_cast<ForDpi>(reinterpret_cast<void*>(
                               GetProcAddress(user32, "GetSystemMetricsForDpi")))
                         : nullptr;
    if (forDpi) {
        auto systemDpi = reinterpret_cast<SystemDpi>(
            reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")));
        UINT dpi = systemDpi ? systemDpi() : 0;
        // 96 DPI is the 100 percent scale. With a real value the metric grows to match:
        // SM_CXSMICON is 16 at 96 and 24 at 144.
        if (dpi == 0) dpi = 96;
        int value = forDpi(index, dpi);
        if (value > 0) return value;
    }
    int value = GetSystemMetrics(index);
    return value > 0 ? value : 16;
}

// Calls itself for submenus. A submenu that cannot be created is left out with its items while the
// rest of the menu is still built.
void AppendItems(HMENU menu, const std::vector<MenuItem>& items) {
    for (const MenuItem& item : items) {
        const std::wstring text = platform::win::Wide(item.text);
        const UINT state = (item.enabled ? MF_ENABLED : MF_GRAYED | MF_DISABLED) |
                           (item.checked ? MF_CHECKED : MF_UNCHECKED);
        switch (item.kind) {
            case MenuItem::Kind::separator:
                AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
                break;
            case MenuItem::Kind::command:
                // The id comes back from TrackPopupMenu in ShowMenu, where 0 means nothing was
                // chosen, so a command needs a nonzero one.
                AppendMenuW(menu, MF_STRING | state, item.id, text.c_str());
                break;
            case MenuItem::Kind::submenu: {
                HMENU sub = CreatePopupMenu();
                if (!sub) break;
                AppendItems(sub, item.items);
                // Once attached, the submenu belongs to its parent, and DestroyMenu on the top
                // menu frees it as well.
                AppendMenuW(menu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(sub),
                            text.c_str());
                break;
            }
        }
    }
}

// Copies at most `capacity` - 1 units and the terminator.
template <size_t N>
void CopyText(wchar_t (&target)[N], std::u16string_view text) {
    // One unit is kept for the terminator: a tip of 200 units in the 128 of szTip is cut to 127.
    const size_t count = std::min(text.size(), N - 1);
    std::copy_n(text.begin(), count, target);
    target[count] = L'\0';
}

}  // namespace

// The caller owns the menu and must destroy it; null when none could be created.
HMENU BuildPopupMenu(const std::vector<MenuItem>& items) {
    HMENU menu = CreatePopupMenu();
    if (menu) AppendItems(menu, items);
    return menu;
}

// Picks the size for the system DPI, tries the comctl32 loader and falls back to LoadImageW. Both
// give an icon the caller owns and must free with DestroyIcon.
HICON LoadTrayIcon(HINSTANCE instance) {
    const int width = SmallIconMetric(SM_CXSMICON);
    const int height = SmallIconMetric(SM_CYSMICON);
    // Scales a larger image down rather than a smaller one up; only in comctl32 version 6.
    if (HMODULE comctl = platform::win::LoadSystemLibrary(L"comctl32.dll")) {
        using ScaleDown = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, int, HICON*);
        auto load = reinterpret_cast<ScaleDown>(
            reinterpret_cast<void*>(GetProcAddress(comctl, "LoadIconWithScaleDown")));
        HICON icon = nullptr;
        if (load && load(instance, MAKEINTRESOURCEW(kIconResource), width, height, &icon) >= 0 &&
            icon) {
            return icon;
        }
    }
    return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                         width, height, LR_DEFAULTCOLOR));
}

}  // namespace win

namespace {

// Under version 4 the shell hides the standard tip unless NIF_SHOWTIP is given.
constexpr UINT kTipFlags = NIF_TIP | NIF_SHOWTIP;
constexpr UINT kAddFlags = NIF_MESSAGE | NIF_ICON | kTipFlags;

class Win32NotifyArea final : public NotifyArea {
  public:
    Win32NotifyArea() : m_instance(GetModuleHandleW(nullptr)) {}
    ~Win32NotifyArea() override { Close(); }

    // `events` is kept as a pointer and must outlive the window. It is stored before the window
    // exists because Procedure can run during CreateWindowExW.
    bool Open(Events& events) override {
        m_events = &events;
        WNDCLASSEXW type{};
        type.cbSize = sizeof(type);
        type.lpfnWndProc = &Win32NotifyArea::Procedure;
        type.hInstance = m_instance;
        type.lpszClassName = win::kWindowClass;
        if (!RegisterClassExW(&type) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
        // Top-level, not message-only: only top-level windows hear the "TaskbarCreated"
        // broadcast.
        HWND handle = CreateWindowExW(WS_EX_TOOLWINDOW, win::kWindowClass, L"", WS_POPUP, 0, 0, 0,
                                      0, nullptr, nullptr, m_instance, this);
        if (!handle) return false;
        m_handle = handle;
        // Explorer broadcasts this message when it creates the taskbar anew, after which icons
        // must be added again. Its number is known only at run time.
        m_taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
        m_icon = win::LoadTrayIcon(m_instance);
        return true;
    }

    bool AddIcon(std::u16string_view tip) override {
        HWND handle = m_handle.load();
        if (!handle) return false;
        NOTIFYICONDATAW data = Data(handle);
        data.uFlags = kAddFlags;
        data.uCallbackMessage = kCallbackMessage;
        data.hIcon = m_icon;
        win::CopyText(data.szTip, tip);
        if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
        // Set after each add, as a new icon starts with the older message layout and OnIcon
        // decodes version 4.
        data.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &data);
        return true;
    }

    void SetTip(std::u16string_view tip) override {
        HWND handle = m_handle.load();
        if (!handle) return;
        NOTIFYICONDATAW data = Data(handle);
        data.uFlags = kTipFlags;
        win::CopyText(data.szTip, tip);
        Shell_NotifyIconW(NIM_MODIFY, &data);
    }

    void ShowBalloon(std::u16string_view title, std::u16string_view text) override {
        HWND handle = m_handle.load();
        if (!handle) return;
        NOTIFYICONDATAW data = Data(handle);
        data.uFlags = NIF_INFO;
        data.dwInfoFlags = NIIF_INFO;
        win::CopyText(data.szInfoTitle, title);
        win::CopyText(data.szInfo, text);
        Shell_NotifyIconW(NIM_MODIFY, &data);
    }

    // Loads the new icon first, so a failure leaves the old one in use. If the icon is not `added`
    // yet, only the member changes and the next AddIcon shows it.
    bool ReloadIcon(bool added) override {
        HICON fresh = win::LoadTrayIcon(m_instance);
        if (!fresh) return false;
        HICON old = m_icon;
        m_icon = fresh;
        HWND handle = m_handle.load();
        if (added && handle) {
            NOTIFYICONDATAW data = Data(handle);
            data.uFlags = NIF_ICON;
            data.hIcon = m_icon;
            Shell_NotifyIconW(NIM_MODIFY, &data);
        }
        if (old) DestroyIcon(old);
        return true;
    }

    void ArmRetry(uint32_t delayMs) override {
        // Arming again with the same id replaces the running timer and restarts the delay.
        if (HWND handle = m_handle.load()) SetTimer(handle, kRetryTimerId, delayMs, nullptr);
    }

    void CancelRetry() override {
        if (HWND handle = m_handle.load()) KillTimer(handle, kRetryTimerId);
    }

    void DeleteIcon() override {
        HWND handle = m_handle.load();
        if (!handle) return;
        NOTIFYICONDATAW data = Data(handle);
        Shell_NotifyIconW(NIM_DELETE, &data);
    }

    // May be called twice: the handle and icon are cleared, so the destructor finds nothing left
    // to free.
    void Close() override {
        if (HWND handle = m_handle.exchange(nullptr)) DestroyWindow(handle);
        if (m_icon) DestroyIcon(m_icon);
        m_icon = nullptr;
    }

    void PostRefresh() override {
        if (HWND handle = m_handle.load()) PostMessageW(handle, kRefreshMessage, 0, 0);
    }

    // Blocks until the menu closes, while Procedure still gets messages and can call into Events.
    void ShowMenu(const std::vector<MenuItem>& items, int x, int y) override {
        HWND handle = m_handle.load();
        if (!handle) return;
        HMENU menu = win::BuildPopupMenu(items);
        if (!menu) return;
        // Without the foreground the menu would not close when the user clicks elsewhere, and
        // without the posted message it would not close on the next click either.
        SetForegroundWindow(handle);
        const UINT id = static_cast<UINT>(TrackPopupMenu(
            menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, x, y, 0, handle, nullptr));
        PostMessageW(handle, WM_NULL, 0, 0);
        DestroyMenu(menu);
        // Runs with 0 too, when the menu was dismissed, and last, so nothing here touches the
        // object after the handler.
        m_events->OnMenuCommand(id);
    }

  private:
    // The window handle and uID together identify the icon, so all calls must use the same pair.
    static NOTIFYICONDATAW Data(HWND handle) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = handle;
        data.uID = 1;
        return data;
    }

    static LRESULT CALLBACK Procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(handle, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<Win32NotifyArea*>(GetWindowLongPtrW(handle, GWLP_USERDATA));
        if (!self || !self->m_events) return DefWindowProcW(handle, message, wparam, lparam);
        Events& events = *self->m_events;
        // A failed registration leaves 0, which equals WM_NULL; without the check the message that
        // ShowMenu posts would look like the broadcast.
        if (self->m_taskbarCreated != 0 && message == self->m_taskbarCreated) {
            events.OnTaskbarCreated();
            return 0;
        }
        switch (message) {
            case WM_DESTROY:
                return 0;
            case WM_TIMER:
                if (wparam != kRetryTimerId) break;
                // Win32 timers repeat, so this makes it fire once. It is stopped before the
                // callback, which may arm a new one under the same id.
                KillTimer(handle, kRetryTimerId);
                events.OnRetryTimer();
                return 0;
            case kCallbackMessage:
                OnIcon(events, wparam, lparam);
                return 0;
            case kRefreshMessage:
                events.OnRefresh();
                return 0;
            default:
                break;
        }
        return DefWindowProcW(handle, message, wparam, lparam);
    }

    // Version 4: the event in the low word of lParam, the anchor point in wParam.
    static void OnIcon(Events& events, WPARAM wparam, LPARAM lparam) {
        // Signed, because monitors left of or above the primary have negative coordinates: 0xFF38
        // becomes -200.
        const int x = static_cast<short>(LOWORD(wparam));
        const int y = static_cast<short>(HIWORD(wparam));
        switch (LOWORD(lparam)) {
            case WM_CONTEXTMENU:
                events.OnIconEvent(IconEvent::contextMenu, x, y);
                break;
            case NIN_SELECT:
                events.OnIconEvent(IconEvent::select, x, y);
                break;
            case NIN_KEYSELECT:
                events.OnIconEvent(IconEvent::keySelect, x, y);
                break;
            case NIN_BALLOONUSERCLICK:
                events.OnIconEvent(IconEvent::balloonClick, x, y);
                break;
            default:
                break;
        }
    }

    HINSTANCE m_instance;
    Events* m_events = nullptr;
    // Read by PostRefresh from other threads.
    std::atomic<HWND> m_handle{nullptr};
    UINT m_taskbarCreated = 0;
    HICON m_icon = nullptr;
};

}  // namespace

std::unique_ptr<NotifyArea> CreateSystem() {
    return std::make_unique<Win32NotifyArea>();
}

}  // namespace platform::notify_area
