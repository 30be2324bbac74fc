#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "engine/method_call.h"
#include "engine/method_result.h"
#include "runner/window_geometry.h"

namespace runner::tray {

inline constexpr char kWindowChannelName[] = "bridge/window";

// What bridge/window drives: the main window, seen from the platform thread.
class WindowControl {
  public:
    virtual ~WindowControl() = default;
    virtual void Minimize() = 0;
    virtual void ToggleMaximize() = 0;
    virtual bool IsMaximized() const = 0;
    // Both do nothing while maximised; zones client and caption never resize.
    virtual void StartDrag() = 0;
    virtual void StartEdgeResize(ResizeZone zone) = 0;
    // Logical pixels; the window clamps them (ClampCaptionMetrics).
    virtual void SetCaptionMetrics(double height, double rightInset) = 0;
    // Queues the window's usual close decision (hide to the tray or quit); never runs it inline.
    virtual void PostClose() = 0;
    // Stores the callback and calls it at once with the current state.
    virtual void SetMaximizedChangedCallback(std::function<void(bool)> callback) = 0;
};

// A text value of an argument map; empty when the argument is no map, or the key is missing or
// holds anything else.
std::string MapUtf8Text(const engine::EncodableValue& arguments, const std::string& key);
// A double, int32 or int64 value of an argument map as a double; `fallback` otherwise.
double MapNumber(const engine::EncodableValue& arguments, const std::string& key, double fallback);

// Once per process: creates bridge/window on the runner's messenger for `window` and reports its
// current maximised state right away. Nothing without a messenger or a window, or when the
// channel already exists. Both must outlive every call.
void RegisterWindowChannel(engine::BinaryMessenger* messenger, WindowControl* window);

// The runner's side of bridge/window. Before a window is registered every method answers
// success with null.
void WindowBridgeHandler(const engine::MethodCall& call,
                         std::unique_ptr<engine::MethodResult> result);

// Tells the app "maximizedChanged"; skipped without a channel or when the value repeats the
// last one sent.
void SendMaximizedChanged(bool maximized);

// Forgets the channel and the window so a test can register again. Leaves the old messenger
// alone: it may be gone already.
void ResetWindowChannelForTest();

}  // namespace runner::tray
