/*
 * Connects the tray and the app in both directions over one method channel. Calls from the app
 * arrive in TrayChannelHandler, which decodes their arguments and passes them to TrayContext,
 * while the Send functions carry the tray's choices the other way. The published tray and the
 * attached channel are set independently of each other, so either may be missing and each use
 * checks for it.
 */
#include "runner/tray/tray_channel.h"

#include <atomic>

#include "engine/method_channel.h"
#include "runner/text_util.h"
#include "runner/tray/tray_context.h"
#include "runner/tray/window_channel.h"

namespace runner::tray {

namespace {

// The handler loads this once per call and works on that copy, so the check and the use see the
// same pointer.
std::atomic<TrayContext*> g_tray{nullptr};
// Platform thread only.
std::unique_ptr<engine::MethodChannel> g_channel;
// Borrowed, and kept only so that a detach can be matched to its attach.
engine::BinaryMessenger* g_messenger = nullptr;

TrayLabels ReadLabels(const engine::EncodableValue& arguments) {
    TrayLabels labels;
    for (size_t i = 0; i < kTrayLabelCount; ++i) {
        // Text i is read from key i, so the key table and the label order must stay aligned.
        labels.texts[i] = Utf8ToWide(MapUtf8Text(arguments, kTrayLabelKeys[i]));
    }
    return labels;
}

template <class T>
T MapValue(const engine::EncodableValue& arguments, const char* key, T fallback) {
    const engine::EncodableValue* value = arguments.Find(key);
    // A missing key and a value not held as T both end in the fallback.
    const T* typed = value ? value->As<T>() : nullptr;
    return typed ? *typed : fallback;
}

TrayModel ReadModel(const engine::EncodableValue& arguments) {
    TrayModel model;
    model.wayFast = MapValue(arguments, "wayFast", false);
    model.selected = MapValue<int32_t>(arguments, "selected", -1);
    model.connStatus = MapUtf8Text(arguments, "connStatus");
    model.commands = MapValue(arguments, "commands", true);
    const engine::EncodableValue* nodes = arguments.Find("nodes");
    if (const auto* list = nodes ? nodes->As<engine::EncodableList>() : nullptr) {
        for (const engine::EncodableValue& node : *list) {
            if (const auto* name = node.As<std::string>()) model.lines.push_back(Utf8ToWide(*name));
        }
    }
    return model;
}

}  // namespace

void TrayChannelHandler(const engine::MethodCall& call,
                        std::unique_ptr<engine::MethodResult> result) {
    const engine::EncodableValue& arguments = call.arguments();
    if (call.method_name() == "labels") {
        // Labels are set on the class, not on an instance, so they are kept even when they arrive
        // before the tray exists.
        TrayContext::SetLabels(ReadLabels(arguments));
        result->Success();
    } else if (call.method_name() == "model") {
        // A model before the tray exists is dropped: the app sends a fresh one on its next change.
        if (TrayContext* tray = g_tray.load()) {
            // This only stores a flag; SetModel is the call that can refresh the icon.
            tray->SetCanConnect(MapValue(arguments, "canConnect", false));
            tray->SetModel(ReadModel(arguments));
        }
        result->Success();
    } else {
        result->NotImplemented();
    }
}

void PublishTray(TrayContext* tray) {
    g_tray.exchange(tray);
}

void AttachTrayChannel(engine::BinaryMessenger* messenger) {
    if (!messenger) return;
    g_messenger = messenger;
    g_channel = std::make_unique<engine::MethodChannel>(messenger, kTrayChannelName);
    g_channel->SetMethodCallHandler(TrayChannelHandler);
}

void DetachTrayChannel(engine::BinaryMessenger* messenger) {
    // A late detach from an earlier messenger must not tear down the channel a newer one has
    // attached.
    if (!g_channel || messenger != g_messenger) return;
    g_channel->SetMethodCallHandler(nullptr);
    g_channel.reset();
    g_messenger = nullptr;
}

bool SendTrayConnect() {
    // True means the call was handed to the channel, not that the app has acted on it.
    if (!g_channel) return false;
    g_channel->InvokeMethod("trayConnect");
    return true;
}

void SendTrayPickWay(bool fast) {
    if (g_channel) g_channel->InvokeMethod("trayPickWay", fast);
}

void SendTrayPickNode(int index) {
    if (g_channel) g_channel->InvokeMethod("trayPickNode", static_cast<int32_t>(index));
}

}  // namespace runner::tray
