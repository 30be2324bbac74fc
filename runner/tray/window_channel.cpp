/*
 * Carries window commands from the app to a WindowControl, and changes of the maximised state back
 * to the app. RegisterWindowChannel sets up the channel and the window, WindowBridgeHandler turns
 * method names into window calls, and SendMaximizedChanged reports over the same channel. Each
 * call is answered once, and whether the answer comes before or after the window call matters for
 * several methods.
 */
#include "runner/tray/window_channel.h"

#include <optional>

#include "engine/method_channel.h"

namespace runner::tray {

namespace {

// Process-wide: the channel is created once and never unregistered; all touched on the platform
// thread only.
std::unique_ptr<engine::MethodChannel> g_windowChannel;
WindowControl* g_window = nullptr;
std::optional<bool> g_lastSent;

constexpr double kDefaultCaptionHeight = 40.0;
constexpr double kDefaultRightInset = 140.0;

}  // namespace

std::string MapUtf8Text(const engine::EncodableValue& arguments, const std::string& key) {
    const engine::EncodableValue* value = arguments.Find(key);
    const std::string* text = value ? value->As<std::string>() : nullptr;
    return text ? *text : std::string();
}

double MapNumber(const engine::EncodableValue& arguments, const std::string& key, double fallback) {
    const engine::EncodableValue* value = arguments.Find(key);
    if (!value) return fallback;
    // A number held as an integer is no double to As, so a height of 40 sent as an integer is
    // picked up by the second try below.
    if (const double* number = value->As<double>()) return *number;
    int64_t integer = 0;
    if (value->GetInteger(integer)) return static_cast<double>(integer);
    return fallback;
}

void RegisterWindowChannel(engine::BinaryMessenger* messenger, WindowControl* window) {
    if (!messenger || !window || g_windowChannel) return;
    // The window and the channel must be in place before the callback is set: setting it calls
    // SendMaximizedChanged at once, which drops the state when there is no channel.
    g_window = window;
    g_windowChannel = std::make_unique<engine::MethodChannel>(messenger, kWindowChannelName);
    g_windowChannel->SetMethodCallHandler(WindowBridgeHandler);
    // Reports the state at once, so the app hears it even before it asks.
    window->SetMaximizedChangedCallback(SendMaximizedChanged);
}

void WindowBridgeHandler(const engine::MethodCall& call,
                         std::unique_ptr<engine::MethodResult> result) {
    WindowControl* window = g_window;
    if (!window) {
        result->Success();
        return;
    }
    const std::string& method = call.method_name();
    const engine::EncodableValue& args = call.arguments();
    if (method == "minimize") {
        window->Minimize();
        result->Success();
    } else if (method == "toggleMaximize") {
        window->ToggleMaximize();
        result->Success(window->IsMaximized());
    } else if (method == "close") {
        // Answered before the close is queued, so the reply does not depend on what the close
        // decision does to the window.
        result->Success();
        window->PostClose();
    } else if (method == "isMaximized") {
        result->Success(window->IsMaximized());
    } else if (method == "startDrag") {
        // Windows' move loop blocks this thread until the button is released: answer first.
        result->Success();
        window->StartDrag();
    } else if (method == "startResize") {
        // A missing or unknown edge ends up as the client zone, which starts no resize; the app
        // still gets success.
        const std::string edge = MapUtf8Text(args, "edge");
        result->Success();
        window->StartEdgeResize(ParseResizeEdge(edge));
    } else if (method == "setCaption") {
        // Each value falls back on its own: a call with only a height of 48 sets 48 and an inset
        // of 140.
        window->SetCaptionMetrics(MapNumber(args, "height", kDefaultCaptionHeight),
                                  MapNumber(args, "rightInset", kDefaultRightInset));
        result->Success();
    } else {
        result->NotImplemented();
    }
}

void SendMaximizedChanged(bool maximized) {
    // An empty g_lastSent equals neither true nor false, so the first report goes out even when it
    // is false.
    if (!g_windowChannel || g_lastSent == maximized) return;
    g_lastSent = maximized;
    g_windowChannel->InvokeMethod("maximizedChanged", maximized);
}

void ResetWindowChannelForTest() {
    g_windowChannel.reset();
    g_window = nullptr;
    g_lastSent.reset();
}

}  // namespace runner::tray
