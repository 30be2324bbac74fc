/*
 * Lets other threads wake the thread that made the window. Post queues a message to a message-only
 * window, and Procedure then runs the stored callback on the creating thread. That thread must
 * pump messages, or the callback does not run.
 */
#include "platform/message_window.h"

#include <windows.h>

#include <atomic>

namespace platform::message_window {
namespace {

constexpr wchar_t kClassName[] = L"HalvenorVpnChannelHopper";

class Window final : public MessageWindow {
  public:
    explicit Window(std::function<void()> onWake) : m_onWake(std::move(onWake)) {}
    ~Window() override {
        HWND handle = m_handle.exchange(nullptr);
        // DestroyWindow works only on the thread that created the window, so the object must be
        // destroyed there.
        if (handle) DestroyWindow(handle);
    }

    bool Open(uint32_t* error) {
        HINSTANCE module = GetModuleHandleW(nullptr);
        WNDCLASSEXW type{};
        type.cbSize = sizeof(type);
        type.lpfnWndProc = &Window::Procedure;
        type.hInstance = module;
        type.lpszClassName = kClassName;
        // A second window of the same class finds it registered already.
        if (!RegisterClassExW(&type) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            if (error) *error = GetLastError();
            return false;
        }
        // `this` reaches Procedure through WM_NCCREATE. The parent HWND_MESSAGE keeps the window
        // invisible and out of broadcasts.
        HWND handle =
            CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, this);
        if (!handle) {
            if (error) *error = GetLastError();
            return false;
        }
        m_handle = handle;
        return true;
    }

    // Returns without waiting for the callback; posts are not merged, so two of them lead to two
    // calls.
    uint32_t Post() override {
        HWND handle = m_handle.load();
        if (!handle) return ERROR_INVALID_WINDOW_HANDLE;
        return PostMessageW(handle, kWakeMessage, 0, 0) ? ERROR_SUCCESS : GetLastError();
    }

    bool Alive() const override {
        HWND handle = m_handle.load();
        return handle && IsWindow(handle);
    }

  private:
    // Stores the object pointer at WM_NCCREATE, then lets DefWindowProcW answer it, since
    // returning 0 there would cancel the creation. Until then the stored pointer is null.
    static LRESULT CALLBACK Procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(handle, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        if (message == kWakeMessage) {
            auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(handle, GWLP_USERDATA));
            if (self && self->m_onWake) self->m_onWake();
            return 0;
        }
        return DefWindowProcW(handle, message, wparam, lparam);
    }

    std::function<void()> m_onWake;
    std::atomic<HWND> m_handle{nullptr};
};

}  // namespace

std::unique_ptr<MessageWindow> Create(std::function<void()> onWake, uint32_t* error) {
    auto window = std::make_unique<Window>(std::move(onWake));
    if (!window->Open(error)) return nullptr;
    return window;
}

}  // namespace platform::message_window
