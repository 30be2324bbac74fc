#pragma once

#include <memory>

#include "engine/method_call.h"
#include "engine/method_result.h"

namespace runner::tray {

// The runner's side of bridge/tray: "labels" and "model" from the app.
void TrayChannelHandler(const engine::MethodCall& call,
                        std::unique_ptr<engine::MethodResult> result);

}  // namespace runner::tray
