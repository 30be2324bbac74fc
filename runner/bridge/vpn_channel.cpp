#include "runner/bridge/vpn_channel.h"

#include <memory>

#include "engine/method_channel.h"
#include "runner/bridge/local_commands.h"

namespace {

engine::EncodableValue AppVersionValue() {
    AppVersion version = BuildAppVersion();
    return engine::EncodableMap{{"name", version.name}, {"code", version.code}};
}

}  // namespace

void RegisterChannels(engine::BinaryMessenger* messenger) {
    engine::MethodChannel channel(messenger, kVpnChannelName);
    channel.SetMethodCallHandler(
        [](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
            if (call.method_name() == "appVersion") {
                result->Success(AppVersionValue());
            } else {
                result->NotImplemented();
            }
        });
}
