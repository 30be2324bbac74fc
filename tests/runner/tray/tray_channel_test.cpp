/*
 * Drives the tray's method channel from both ends, with an engine but no real notification area.
 * Calls from the app's end pass through the engine to the runner's host, which changes the tray
 * labels or the published TrayContext; calls from the runner go the other way and are recorded as
 * text. Work waits in a manual task runner until RunUntilIdle, so a test decides when messages
 * move. The labels and the published tray are shared beyond a single test, so the fixture puts
 * both back at its end.
 */
#include <gmock/gmock.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "runner/bridge/vpn_channel.h"
#include "runner/text_util.h"
#include "runner/tray/tray_channel.h"
#include "runner/tray/tray_context.h"
#include "support/manual_task_runner.h"
#include "support/quiet_notify_area.h"

using namespace runner;
using namespace runner::tray;

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

// A notification area that always adds its icon and records the tips it is given.
struct TipArea : QuietNotifyArea {
    explicit TipArea(std::vector<std::string>& tips) : m_tips(tips) {}
    void SetTip(std::u16string_view tip) override { m_tips.push_back(WideToUtf8(tip)); }

    // Refers to a list outside the area, because the tray takes ownership of the area and a test
    // can no longer reach into it.
    std::vector<std::string>& m_tips;
};

// The app's end of bridge/tray over a real engine and the runner's channel host.
class TrayChannel : public testing::Test {
  protected:
    TrayChannel() {
        m_app.SetMethodCallHandler(
            [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
                received.push_back(call.method_name() + " " + Describe(call.arguments()));
                result->Success();
            });
        // The dispatcher sits on the manual runner, so work the host hands to the platform thread
        // waits for the test as well.
        m_host = std::make_unique<bridge::VpnChannelHost>(
            m_engine.GetRegistrarForPlugin("HalvenorVpnChannel").messenger(), nullptr,
            bridge::PlatformThreadDispatcher::OverTaskRunner(m_runner.get()));
        // The tray exists from here on but is not published; a test that wants models to reach it
        // calls PublishTray itself.
        tray.Create(std::make_unique<TipArea>(tips), TrayCallbacks{});
    }
    ~TrayChannel() override {
        // The published pointer leads to a member of this fixture, so it is withdrawn while that
        // member is still alive.
        PublishTray(nullptr);
        m_host.reset();
        ResetTrayLabelsForTest();
    }

    // Texts, lists and maps all come out as "?", so a test can tell that a value came but not
    // which one.
    static std::string Describe(const EncodableValue& v) {
        if (v.IsNull()) return "null";
        if (auto b = v.As<bool>()) return *b ? "true" : "false";
        if (auto i = v.As<int32_t>()) return std::to_string(*i);
        return "?";
    }

    // "ok null", "ok ?" or "not implemented".
    std::string Call(const std::string& method, EncodableValue arguments = {}) {
        // Stays "missing" if no reply has come by the time the runner is idle, which then fails
        // the comparison.
        std::string answer = "missing";
        m_app.InvokeMethod(method, std::move(arguments),
                           std::make_unique<engine::MethodResultFunctions>(
                               [&](const EncodableValue& v) { answer = "ok " + Describe(v); },
                               [&](const std::string& code, const std::string&,
                                   const EncodableValue&) { answer = "error " + code; },
                               [&] { answer = "not implemented"; }));
        // The reply handlers refer to `answer` in this stack frame, so they have to run before the
        // method returns.
        m_runner->RunUntilIdle();
        return answer;
    }

    std::string Label(TrayLabel label) { return WideToUtf8(TrayLabelText(label)); }

    // The dispatcher in `m_host` is given a bare pointer to this runner. Declared first, the
    // runner is destroyed last.
    std::shared_ptr<ManualTaskRunner> m_runner = std::make_shared<ManualTaskRunner>();
    engine::Engine m_engine{engine::Project{}, m_runner,
                            std::make_unique<engine::DirectoryAssetBundle>("")};
    engine::MethodChannel m_app{&m_engine.app_messenger(), kTrayChannelName};
    std::unique_ptr<bridge::VpnChannelHost> m_host;
    // Declared before `tray`, whose area writes into it: members are destroyed in reverse order,
    // so the list outlives the area.
    std::vector<std::string> tips;
    TrayContext tray;
    std::vector<std::string> received;
};

TEST_F(TrayChannel, LabelsReplaceOnlyTheTextsGiven) {
    EXPECT_EQ(Call("labels", EncodableMap{{"quit", "Quit"}, {"stRunning", "Connected"}}),
              "ok null");
    EXPECT_EQ(Label(TrayLabel::quit), "Quit");
    EXPECT_EQ(Label(TrayLabel::stRunning), "Connected");
    // A label missing from the map keeps its built-in text.
    EXPECT_EQ(Label(TrayLabel::connect), "连接");

    // Each of these is answered like a good call, so the app gets no error for labels that were
    // ignored. Keys must match in letter case.
    struct Case {
        const char* what;
        EncodableValue arguments;
    } bad[] = {
        {"an empty text", EncodableMap{{"connect", ""}}},
        {"a number", EncodableMap{{"quit", int32_t{3}}}},
        {"not a map", EncodableList{EncodableValue("Quit")}},
        {"nothing", EncodableValue()},
        {"a key in other case", EncodableMap{{"Quit", "QUIT"}}},
    };
    for (const Case& c : bad) {
        EXPECT_EQ(Call("labels", c.arguments), "ok null") << c.what;
        // Looks for the text set earlier, not the built-in one, so a bad call that reset the
        // labels would be caught too.
        EXPECT_EQ(Label(TrayLabel::quit), "Quit") << c.what;
        EXPECT_EQ(Label(TrayLabel::connect), "连接") << c.what;
    }
    EXPECT_EQ(Call("Labels", EncodableMap{{"quit", "x"}}), "not implemented");
    EXPECT_EQ(Call("trayConnect"), "not implemented") << "the app's methods are not ours";
}

TEST_F(TrayChannel, AModelBeforeTheTrayIsPublishedIsDropped) {
    // The reply is the same as for a model that was taken, so the app cannot tell from it that
    // this one was dropped.
    EXPECT_EQ(Call("model", EncodableMap{{"connStatus", "running"}}), "ok null");
    EXPECT_EQ(tray.status(), kStatusUnknown);
    PublishTray(&tray);
    EXPECT_EQ(Call("model", EncodableMap{{"connStatus", "running"}}), "ok null");
    EXPECT_EQ(tray.status(), kStatusRunning);
    EXPECT_EQ(tips.back(), "Pimo加速 — 已连接");
}

TEST_F(TrayChannel, AModelTakesWhatIsWellTypedAndDefaultsTheRest) {
    PublishTray(&tray);
    EXPECT_EQ(Call("model", EncodableMap{{"canConnect", true},
                                         {"wayFast", true},
                                         {"nodes", EncodableList{EncodableValue("香港 01"),
                                                                 EncodableValue(int32_t{7}),
                                                                 EncodableValue("日本 02")}},
                                         {"selected", int32_t{1}},
                                         {"connStatus", "stopped"}}),
              "ok null");
    EXPECT_TRUE(tray.model().wayFast);
    // The number in the list is dropped and the names close up to two. `selected` stays 1 as sent;
    // it is not shifted for the gap.
    EXPECT_EQ(tray.model().lines, (std::vector<std::u16string>{u"香港 01", u"日本 02"}));
    EXPECT_EQ(tray.model().selected, 1);
    EXPECT_EQ(tray.status(), kStatusStopped);
    EXPECT_TRUE(tray.MenuView().connectEnabled);

    struct Case {
        const char* what;
        EncodableValue arguments;
    } bad[] = {
        {"mistyped", EncodableMap{{"canConnect", "yes"},
                                  {"wayFast", int32_t{1}},
                                  {"nodes", "香港 01"},
                                  {"selected", int64_t{0}},
                                  {"connStatus", true}}},
        {"not a map", EncodableList{}},
        {"nothing", EncodableValue()},
    };
    // The good model from above is still in place for the first case, so the checks show that a
    // bad one replaces it with defaults instead of leaving old values. A 64-bit `selected` counts
    // as mistyped and gives -1.
    for (const Case& c : bad) {
        // Taken afresh for each case: a model without a usable status word must not touch the tip.
        const size_t tipsBefore = tips.size();
        EXPECT_EQ(Call("model", c.arguments), "ok null") << c.what;
        EXPECT_FALSE(tray.model().wayFast) << c.what;
        EXPECT_TRUE(tray.model().lines.empty()) << c.what;
        EXPECT_EQ(tray.model().selected, -1) << c.what;
        EXPECT_FALSE(tray.MenuView().connectVisible) << c.what;
        EXPECT_EQ(tray.status(), kStatusStopped) << c.what << ": no word, no change";
        EXPECT_EQ(tips.size(), tipsBefore) << c.what;
    }
}

TEST_F(TrayChannel, TheRunnersThreeCallsReachTheApp) {
    // True comes back before the runner has been run, so it speaks for the sending and not for any
    // answer from the app.
    EXPECT_TRUE(SendTrayConnect());
    SendTrayPickWay(true);
    SendTrayPickWay(false);
    SendTrayPickNode(41);
    m_runner->RunUntilIdle();
    EXPECT_EQ(received, (std::vector<std::string>{"trayConnect null", "trayPickWay true",
                                                  "trayPickWay false", "trayPickNode 41"}));

    // Once the channel is gone nothing is sent, and the tray hears that connect did not go out.
    m_host.reset();
    received.clear();
    EXPECT_FALSE(SendTrayConnect());
    SendTrayPickWay(true);
    SendTrayPickNode(0);
    m_runner->RunUntilIdle();
    EXPECT_TRUE(received.empty());
}

}  // namespace
