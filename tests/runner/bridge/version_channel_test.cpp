/*
 * Checks how version text is split into a name and a build code, and that the same pair reaches an
 * app that asks for it over the channel. The table test calls the parser directly. The channel
 * test registers the host on an engine without a transport and pumps a manual task runner before
 * it looks at the answers.
 */
#include <gmock/gmock.h>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "runner/bridge/local_commands.h"
#include "runner/bridge/vpn_channel.h"
#include "runner/bridge/work_lanes.h"
#include "support/manual_task_runner.h"

using namespace runner::bridge;

using engine::EncodableMap;
using engine::EncodableValue;

namespace {

TEST(AppVersion, ParsesTheVersionText) {
    struct Case {
        std::string text;
        int32_t code;
        std::string name;
        int32_t expected_code;
    };
    // Surrounding blanks and line ends are dropped, and the name stops before a '-' or '+', so
    // "2.0.0-beta.1+7" gives "2.0.0". A negative code comes out as 0, as the -5 row shows.
    const std::vector<Case> cases = {
        {"1.7.2+110", 110, "1.7.2", 110},
        {" \t1.7.2+110\r\n", 110, "1.7.2", 110},
        {"2.0.0-beta.1+7", 7, "2.0.0", 7},
        {"3.1", -5, "3.1", 0},
        {"", 0, "", 0},
        {"+1", 1, "", 1},
    };
    for (const auto& c : cases) {
        AppVersion v = ParseAppVersion(c.text, c.code);
        EXPECT_EQ(v.name, c.name) << c.text;
        EXPECT_EQ(v.code, c.expected_code) << c.text;
    }
    EXPECT_EQ(BuildAppVersion().name, "1.7.2");
    EXPECT_EQ(BuildAppVersion().code, 110);
}

TEST(VpnChannel, AnswersAppVersionInlineAndUnknownMethodsAsNotImplemented) {
    auto runner = std::make_shared<ManualTaskRunner>();
    engine::Engine host(engine::Project{}, runner,
                        std::make_unique<engine::DirectoryAssetBundle>(""));
    VpnChannelHost channels(host.GetRegistrarForPlugin("HalvenorVpnChannel").messenger(), nullptr,
                            PlatformThreadDispatcher::OverTaskRunner(runner.get()));
    engine::MethodChannel app(&host.app_messenger(), kVpnChannelName);

    EncodableValue version;
    app.InvokeMethod("appVersion", {},
                     std::make_unique<engine::MethodResultFunctions>(
                         [&](const EncodableValue& v) { version = v; }, nullptr, nullptr));
    int missing = 0;
    // "Start" differs from a known method only in its capital letter, so it shows that names are
    // matched by case.
    for (const char* method : {"lastError", "Start", "readCrashLog"}) {
        app.InvokeMethod(
            method, {},
            std::make_unique<engine::MethodResultFunctions>(nullptr, nullptr, [&] { ++missing; }));
    }
    runner->RunUntilIdle();
    EXPECT_EQ(version, (EncodableValue(EncodableMap{{"name", "1.7.2"}, {"code", int32_t{110}}})));
    EXPECT_EQ(missing, 3);
}

}  // namespace
