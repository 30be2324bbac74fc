#include <gmock/gmock.h>

#include <QCoro/QCoroTask>

#include "app/host/channel_call.h"
#include "engine/engine.h"
#include "runner/shell/qt_task_runner.h"

using namespace runner;

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodResult;

namespace {

class ChannelCallTest : public testing::Test {
  protected:
    engine::Engine host{engine::Project{}, std::make_shared<QtTaskRunner>(),
                        std::make_unique<engine::DirectoryAssetBundle>("")};
    engine::MethodChannel runnerSide{host.GetRegistrarForPlugin("test").messenger(), "bridge/vpn"};
    engine::MethodChannel appSide{&host.app_messenger(), "bridge/vpn"};
};

TEST_F(ChannelCallTest, AwaitsEachKindOfAnswer) {
    runnerSide.SetMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> r) {
        if (call.method_name() == "status") {
            r->Success("connected");
        } else if (call.method_name() == "start") {
            r->Error("start_failed", "服务没回应", int32_t{3});
        } else {
            r->NotImplemented();
        }
    });
    ChannelReply ok = QCoro::waitFor(callMethod(appSide, "status"));
    EXPECT_TRUE(ok.ok());
    EXPECT_EQ(ok.value, EncodableValue("connected"));

    ChannelReply failed =
        QCoro::waitFor(callMethod(appSide, "start", EncodableMap{{"config", "{}"}}));
    EXPECT_EQ(failed.kind, ChannelReply::Kind::error);
    EXPECT_EQ(failed.code, "start_failed");
    EXPECT_EQ(failed.message, "服务没回应");
    EXPECT_EQ(failed.details, EncodableValue(int32_t{3}));

    ChannelReply missing = QCoro::waitFor(callMethod(appSide, "trayConnect"));
    EXPECT_EQ(missing.kind, ChannelReply::Kind::notImplemented);
}

}  // namespace
