/*
 * Exercises the window channel from the app's end, with a fake window behind it and a task runner
 * that moves only when told to. A call goes from m_app through ReplyRecorder to the channel's
 * handler and on to FakeWindow. Recorder and window write into one log, which shows whether the
 * answer or the action came first. Messages are delivered by RunUntilIdle: Call runs it itself,
 * while tests that report a state run it by hand. The registration outlives a single test, so the
 * fixture resets it before and after.
 */
#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "runner/tray/window_channel.h"
#include "support/manual_task_runner.h"

using namespace runner;
using namespace runner::tray;

using engine::EncodableMap;
using engine::EncodableValue;

namespace {

// The window the channel drives; every request goes into the shared log.
class FakeWindow : public WindowControl {
  public:
    explicit FakeWindow(std::vector<std::string>& log) : m_log(log) {}

    void Minimize() override { m_log.push_back("minimize"); }
    // Flips the state without calling the callback, so a report to the app comes only from
    // registration or from Report.
    void ToggleMaximize() override {
        maximized = !maximized;
        m_log.push_back("toggle");
    }
    bool IsMaximized() const override { return maximized; }
    void StartDrag() override { m_log.push_back("drag"); }
    void StartEdgeResize(ResizeZone zone) override {
        // Logged as a number: "left" shows as 2, "bottomRight" as 9 and an edge that wasn't
        // understood as 0.
        m_log.push_back("resize " + std::to_string(static_cast<int>(zone)));
    }
    void SetCaptionMetrics(double height, double rightInset) override {
        caption = {height, rightInset};
        m_log.push_back("caption");
    }
    void PostClose() override { m_log.push_back("close"); }
    void SetMaximizedChangedCallback(std::function<void(bool)> callback) override {
        ++callbackSets;
        m_callback = std::move(callback);
        // Reports the current state while the callback is being set, which is how the app learns
        // it right after registration.
        m_callback(maximized);
    }

    // What WM_SIZE does when it finds the state changed.
    void Report(bool state) { m_callback(state); }

    bool maximized = false;
    int callbackSets = 0;
    // Empty until the channel passes metrics on, so a call that fell back to the defaults differs
    // from no call at all.
    std::optional<std::pair<double, double>> caption;

  private:
    std::vector<std::string>& m_log;
    std::function<void(bool)> m_callback;
};

// The runner's end of the messenger, logging each reply as it leaves the handler, so the log
// shows whether a native action started before or after the answer.
class ReplyRecorder : public engine::BinaryMessenger {
  public:
    ReplyRecorder(engine::BinaryMessenger& inner, std::vector<std::string>& log)
        : m_inner(inner), m_log(log) {}

    void Send(const std::string& channel, std::vector<uint8_t> message,
              engine::BinaryReply reply) override {
        // Messages from the runner to the app pass through unlogged, so "reply" in the log means
        // an answer to the app's call.
        m_inner.Send(channel, std::move(message), std::move(reply));
    }
    void SetMessageHandler(const std::string& channel,
                           engine::BinaryMessageHandler handler) override {
        // Clearing has to pass on as null. Wrapped in the lambda below, an empty handler would
        // look like a set one and fail when called.
        if (!handler) {
            m_inner.SetMessageHandler(channel, nullptr);
            return;
        }
        m_inner.SetMessageHandler(
            channel, [this, handler](std::vector<uint8_t> message, engine::BinaryReply reply) {
                handler(std::move(message), [this, reply](std::vector<uint8_t> bytes) {
                    // Logged before the bytes go on, so the entry marks the moment the handler
                    // answers and not when the app hears it.
                    m_log.push_back("reply");
                    reply(std::move(bytes));
                });
            });
    }

  private:
    engine::BinaryMessenger& m_inner;
    std::vector<std::string>& m_log;
};

// A null answer still fills success, with an empty value. Both members stay unset when the call
// ends in an error or gets no answer.
struct Reply {
    std::optional<EncodableValue> success;
    bool notImplemented = false;
};

class WindowChannel : public testing::Test {
  protected:
    WindowChannel() {
        ResetWindowChannelForTest();
        m_app.SetMethodCallHandler(
            [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
                if (call.method_name() == "maximizedChanged" && call.arguments().Is<bool>()) {
                    reported.push_back(*call.arguments().As<bool>());
                }
                // Answers each report, whether or not its shape let it into the list.
                result->Success();
            });
    }
    ~WindowChannel() override { ResetWindowChannelForTest(); }

    // Kept out of the constructor because some tests set the window's state first or never
    // register a window.
    void Register() { RegisterWindowChannel(&runnerEnd, &window); }

    Reply Call(const std::string& method, EncodableValue arguments = {}) {
        Reply reply;
        m_app.InvokeMethod(method, std::move(arguments),
                           std::make_unique<engine::MethodResultFunctions>(
                               [&](const EncodableValue& v) { reply.success = v; }, nullptr,
                               [&] { reply.notImplemented = true; }));
        // The callbacks above write into a local variable, so request and answer must both have
        // run before this returns.
        m_runner->RunUntilIdle();
        return reply;
    }

    std::shared_ptr<ManualTaskRunner> m_runner = std::make_shared<ManualTaskRunner>();
    engine::Engine m_host{engine::Project{}, m_runner,
                          std::make_unique<engine::DirectoryAssetBundle>("")};
    // Members are built in this order and destroyed in reverse: the log precedes the recorder and
    // window that refer to it, and m_host precedes the messenger taken from it.
    std::vector<std::string> log;
    ReplyRecorder runnerEnd{*m_host.GetRegistrarForPlugin("HalvenorVpnChannel").messenger(), log};
    FakeWindow window{log};
    engine::MethodChannel m_app{&m_host.app_messenger(), kWindowChannelName};
    std::vector<bool> reported;  // "maximizedChanged" as the app received them
};

TEST_F(WindowChannel, RegistersOnceAndReportsTheStateRightAway) {
    // A missing messenger or window is refused without using up the single registration, so
    // Register below still works.
    RegisterWindowChannel(nullptr, &window);
    RegisterWindowChannel(&runnerEnd, nullptr);
    EXPECT_EQ(window.callbackSets, 0);

    window.maximized = true;
    Register();
    std::vector<std::string> otherLog;
    FakeWindow other(otherLog);
    // The second registration is ignored as a whole: the other window gets no callback and,
    // further down, no minimize.
    RegisterWindowChannel(&runnerEnd, &other);
    m_runner->RunUntilIdle();
    EXPECT_EQ(window.callbackSets, 1);
    EXPECT_EQ(other.callbackSets, 0);
    EXPECT_EQ(reported, std::vector<bool>{true});

    Call("minimize");
    EXPECT_THAT(log, testing::Contains("minimize"));
    EXPECT_TRUE(otherLog.empty());
}

TEST_F(WindowChannel, SendsMaximizedChangedOnlyWhenTheStateChanges) {
    SendMaximizedChanged(true);  // no channel yet: dropped, and not remembered
    Register();
    // Registration has already reported false, so this repeat is dropped. Of the calls after it,
    // true goes out, its repeat doesn't, false goes out, and the direct false is a repeat again,
    // which leaves false, true, false.
    window.Report(false);
    window.Report(true);
    window.Report(true);
    window.Report(false);
    SendMaximizedChanged(false);
    m_runner->RunUntilIdle();
    EXPECT_EQ(reported, (std::vector<bool>{false, true, false}));
}

TEST_F(WindowChannel, TogglesAndReadsTheMaximisedState) {
    Register();
    // The answer is the state after the toggle, so the first call from a normal window gives true.
    EXPECT_EQ(Call("toggleMaximize").success, EncodableValue(true));
    EXPECT_EQ(Call("toggleMaximize").success, EncodableValue(false));
    EXPECT_EQ(Call("isMaximized").success, EncodableValue(false));
    // Changed without a report, so the true below shows that the channel asks the window each time
    // and doesn't answer from the last state it sent.
    window.maximized = true;
    EXPECT_EQ(Call("isMaximized").success, EncodableValue(true));
    EXPECT_EQ(Call("minimize").success, EncodableValue());
    EXPECT_THAT(log, testing::Contains("minimize"));
}

TEST_F(WindowChannel, SetCaptionReadsNumbersAndFallsBackToDefaults) {
    Register();
    struct Case {
        const char* what;
        EncodableValue arguments;
        double height, inset;
    };
    // Height and inset fall back separately, to 40 and 140, when missing or not a number. Integers
    // of either width are accepted, and 3000000000 doesn't fit in 32 bits, so the value must not
    // be narrowed on the way. A bool doesn't count as 1.
    const std::vector<Case> cases = {
        {"as the title bar sends it", EncodableMap{{"height", 40.0}, {"rightInset", 138.0}}, 40,
         138},
        {"int32 height", EncodableMap{{"height", int32_t{64}}}, 64, 140},
        {"int64 inset", EncodableMap{{"rightInset", int64_t{3000000000}}}, 40, 3e9},
        {"text height", EncodableMap{{"height", "64"}, {"rightInset", true}}, 40, 140},
        {"no argument", EncodableValue(), 40, 140},
        {"a list", engine::EncodableList{EncodableValue(64.0)}, 40, 140},
        // Clamping is the window's job; the channel passes what it read.
        {"out of range", EncodableMap{{"height", -5.0}, {"rightInset", 1000.0}}, -5, 1000},
    };
    for (const Case& c : cases) {
        // Without this, a call that set nothing could pass on the metrics of the case before.
        window.caption.reset();
        EXPECT_EQ(Call("setCaption", c.arguments).success, EncodableValue()) << c.what;
        ASSERT_TRUE(window.caption) << c.what;
        EXPECT_EQ(window.caption->first, c.height) << c.what;
        EXPECT_EQ(window.caption->second, c.inset) << c.what;
    }
}

TEST_F(WindowChannel, RepliesBeforeDragResizeAndClose) {
    Register();
    log.clear();
    Call("startDrag");
    Call("startResize", EncodableMap{{"edge", "left"}});
    Call("close");
    // Comparing the whole log fixes the order: each answer leaves before its action starts, so the
    // app's call doesn't have to wait for a drag or resize to end.
    EXPECT_EQ(log,
              (std::vector<std::string>{"reply", "drag", "reply", "resize 2", "reply", "close"}));
}

TEST_F(WindowChannel, StartResizeReadsTheEdgeWord) {
    Register();
    struct Case {
        EncodableValue arguments;
        int zone;
    };
    // Only an exact word under "edge" in a map selects a zone. The rest give zone 0, and the
    // window still gets the request and the app a null answer, not an error.
    const std::vector<Case> cases = {
        {EncodableMap{{"edge", "bottomRight"}}, 9},
        {EncodableMap{{"edge", "Left"}}, 0},  // case matters
        {EncodableMap{{"edge", int32_t{2}}}, 0},
        {EncodableMap{{"side", "left"}}, 0},
        {EncodableValue("left"), 0},
        {EncodableValue(), 0},
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(Call("startResize", c.arguments).success, EncodableValue());
        EXPECT_THAT(log, testing::Contains("resize " + std::to_string(c.zone)));
    }
}

TEST_F(WindowChannel, UnknownMethodsAreNotImplemented) {
    Register();
    // Names match by case, so "Minimize" is unknown although "minimize" works. "maximizedChanged"
    // travels only from the runner to the app and isn't accepted the other way.
    for (const char* method : {"maximize", "Minimize", "maximizedChanged", ""}) {
        Reply reply = Call(method);
        EXPECT_TRUE(reply.notImplemented) << method;
        EXPECT_FALSE(reply.success) << method;
    }
}

TEST_F(WindowChannel, AnswersNullToEverythingBeforeAWindowIsRegistered) {
    // Sets the handler without registering a window. The channel object is gone after this
    // statement, but the handler stays with the messenger.
    engine::MethodChannel(&runnerEnd, kWindowChannelName).SetMethodCallHandler(WindowBridgeHandler);
    for (const char* method : {"toggleMaximize", "isMaximized", "close", "startDrag", "noSuch"}) {
        EXPECT_EQ(Call(method).success, EncodableValue()) << method;
    }
    // Five answers and no action. Even "noSuch" got null, which shows that a missing window is
    // noticed before the method's name is looked at.
    EXPECT_EQ(log, std::vector<std::string>(5, "reply"));
}

}  // namespace
