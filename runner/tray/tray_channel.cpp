#include "runner/tray/tray_channel.h"

namespace runner::tray {

// The tray is not wired yet: its two methods are taken and answered with no value.
void TrayChannelHandler(const engine::MethodCall& call,
                        std::unique_ptr<engine::MethodResult> result) {
    if (call.method_name() == "labels" || call.method_name() == "model") {
        result->Success();
    } else {
        result->NotImplemented();
    }
}

}  // namespace runner::tray
