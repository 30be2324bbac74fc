#pragma once

#include <memory>

#include "engine/binary_messenger.h"
#include "engine/method_call.h"
#include "engine/method_result.h"

namespace runner::tray {

class TrayContext;

inline constexpr char kTrayChannelName[] = "bridge/tray";

// The runner's side of bridge/tray: "labels" and "model" from the app. Platform thread.
void TrayChannelHandler(const engine::MethodCall& call,
                        std::unique_ptr<engine::MethodResult> result);

// The tray "model" reaches; none until the runner publishes it. Never withdrawn: the tray is
// never freed.
void PublishTray(TrayContext* tray);

// bridge/tray on the runner's messenger, kept for the runner's own calls, with the handler
// above. Detaching forgets it (only when it is the one attached).
void AttachTrayChannel(engine::BinaryMessenger* messenger);
void DetachTrayChannel(engine::BinaryMessenger* messenger);

// The runner's calls to the app, sent without waiting for an answer; each does nothing while
// no channel is attached. SendTrayConnect tells whether it went out.
bool SendTrayConnect();
void SendTrayPickWay(bool fast);
void SendTrayPickNode(int index);

}  // namespace runner::tray
