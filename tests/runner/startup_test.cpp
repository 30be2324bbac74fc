/*
 * Checks the order in which RunnerMain starts, runs and shuts down the program, and how
 * PrepareWebViewDataFolder creates and announces its folder. Recorder stands in for the whole
 * host: it writes steps and log lines into `events` and answers from fields a test sets
 * beforehand. The order tests call RunnerMain and compare that list, in full where the whole order
 * is the point, or in part where one step matters. The folder tests use real directories and
 * environment variables, with the same Recorder catching the log.
 */
#include <gmock/gmock.h>

#include <algorithm>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "runner/startup.h"
#include "runner/text_util.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace runner;
using namespace runner::fastmode;

using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

// Records every step and log line in the order the runner takes them.
class Recorder : public RunnerHost {
  public:
    std::vector<std::string> events;
    std::u16string user = u"alice";
    bool elevated = false;
    bool onlyInstance = true;
    bool trayCreated = false;
    bool windowCreated = true;
    // RunnerMain logs the second and third fields together, which is why the expected lines read
    // "skip_no_proxy trust=evidence".
    ProxyOpResult restore{true, "skip_no_proxy", "trust=evidence"};
    // What still points at our ports when asked.
    std::string left;
    // What happens while the loop runs; the user quits from the tray unless told otherwise.
    std::function<void(Recorder&)> duringLoop = [](Recorder& r) { QuitApplication(r); };

    // The prefix keeps a logged text apart from a step of the same wording.
    void Log(std::u16string_view text) override { events.push_back("log " + WideToUtf8(text)); }
    // This answer and the next leave no event of their own; they show only in the identity log
    // line.
    std::u16string CurrentUserName() override { return user; }
    bool IsProcessElevated() override { return elevated; }
    // Gives the same answer at each call, so a failure set by a test hits the start's repair and
    // the restore at exit alike.
    ProxyOpResult RestoreSystemProxy() override {
        events.push_back("restore proxy");
        return restore;
    }
    void EmergencyProxyRestore() override { events.push_back("emergency restore"); }
    void NoteStartupRepairFailed() override { events.push_back("repair failed noted"); }
    std::string ProxyLeftOnUs() override {
        events.push_back("proxy left on us?");
        return left;
    }
    void ShowProxyLeftBehind(const std::string& server) override {
        events.push_back("tell the user " + server + " is left");
    }
    FastModeReply FastModeDisable() override {
        events.push_back("fast mode off");
        return {true, "stopped", "port=36600", 0};
    }
    bool ClaimSingleInstance() override {
        events.push_back("claim instance");
        return onlyInstance;
    }
    void ShowFirstInstance() override { events.push_back("show first instance"); }
    void ForgetLeftConfigurations() override { events.push_back("forget left configurations"); }
    void InstallCrashHandler() override { events.push_back("crash handler"); }
    void WatchQuitSignals() override { events.push_back("quit signals"); }
    void PrepareWebViewFolder() override { events.push_back("web view folder"); }
    void BuildHelperTransport() override { events.push_back("helper transport"); }
    void PrepareWindow(bool hidden, std::vector<std::string> args) override {
        std::string line =
            std::string("window object hidden=") + (hidden ? "yes" : "no") + " args=";
        for (const auto& a : args) line += "[" + a + "]";
        events.push_back(line);
    }
    bool CreateTray() override {
        events.push_back("create tray");
        return trayCreated;
    }
    void ShowWindowAtStart() override { events.push_back("show window at start"); }
    void PublishTray() override { events.push_back("publish tray"); }
    void DestroyTray() override { events.push_back("destroy tray"); }
    bool CreateMainWindow() override {
        events.push_back("create window");
        return windowCreated;
    }
    void RunMessageLoop() override {
        events.push_back("loop");
        // Returns as soon as the action is done, so no test waits. A null action stands for a loop
        // that ended without QuitApplication.
        if (duringLoop) duringLoop(*this);
    }
    void HideWindow() override { events.push_back("hide window"); }
    void ShutdownHelper() override { events.push_back("shutdown helper"); }
    void PostQuit() override { events.push_back("post quit"); }
    // Only records, so RunnerMain carries on and its return value can be checked as well.
    void TerminateProcess(int code) override {
        events.push_back("terminate " + std::to_string(code));
    }
};

// The start of a run with the Recorder's defaults: no switch, an ordinary user, the only instance
// and no tray icon, hence the log line about the icon. The last entry must stay "loop", as the
// case without a window drops it by position.
const std::vector<std::string> kStartToLoop = {
    "log 本次运行身份:alice(普通身份)",
    "claim instance",
    // The one instance, first: a second one must not take them from under the first.
    "forget left configurations",
    "crash handler",
    "quit signals",
    "web view folder",
    "restore proxy",
    "log 系统代理启动自愈:skip_no_proxy trust=evidence",
    "helper transport",
    "window object hidden=no args=",
    "create tray",
    "log ★托盘图标没建出来(关窗将直接退出)",
    "publish tray",
    "create window",
    "loop",
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(RunnerOrder, AQuitFromTheTrayRestoresTheProxyBeforeAndAfterStoppingFastMode) {
    // QuitApplication, called from inside the loop, gives the steps up to "post quit"; RunnerMain
    // adds the rest once the loop returns. The helper is shut down in both halves, so a host must
    // bear a second ShutdownHelper.
    Recorder host;
    EXPECT_EQ(RunnerMain({}, host), 0);
    EXPECT_THAT(host.events,
                ElementsAreArray(concat(
                    kStartToLoop, {
                                      "hide window",
                                      "restore proxy",
                                      "log 退出收尾·先还原系统代理:skip_no_proxy trust=evidence",
                                      "shutdown helper",
                                      "post quit",
                                      "destroy tray",
                                      "shutdown helper",
                                      "fast mode off",
                                      "log 快速模式退出收尾:stopped port=36600",
                                      "restore proxy",
                                      "log 系统代理退出还原:skip_no_proxy trust=evidence",
                                      "terminate 0",
                                  })));
}

// A restore refused at exit (the settings read-only) falls back to the emergency image; what that
// cannot give back either, the user is told of before the process ends. The start's repair,
// refused alike, is passed on for the app to show.
TEST(RunnerOrder, AFailedRestoreAtExitFallsBackToTheEmergencyImageAndThenTellsTheUser) {
    // Run once with an address still left and once with none; only the first may end in a message
    // to the user.
    for (const std::string left : {"127.0.0.1:36600", ""}) {
        SCOPED_TRACE(left);
        Recorder host;
        host.trayCreated = true;
        host.duringLoop = nullptr;  // the loop ended some other way
        host.restore = {false, "restore_failed", "reg=denied"};
        host.left = left;
        RunnerMain({}, host);
        std::vector<std::string> end = {
            "log 快速模式退出收尾:stopped port=36600", "restore proxy",
            "log 系统代理退出还原:restore_failed reg=denied",
            // Said first: the emergency restore's watchdog may end the process.
            "log ★系统代理没能还原干净。用户自救办法:Windows 设置 → 网络和 Internet → 代理 → "
            "把「使用代理服务器」关掉。(多半是组策略/安全软件挡住了我们写注册表)",
            "emergency restore", "proxy left on us?"};
        if (!left.empty()) end.push_back("tell the user 127.0.0.1:36600 is left");
        end.push_back("terminate 0");
        // Only the tail is compared, 8 entries with an address left and 7 without. The subtraction
        // needs at least that many events.
        EXPECT_THAT(
            std::vector<std::string>(host.events.end() - long(end.size()), host.events.end()),
            ElementsAreArray(end));
        EXPECT_THAT(host.events,
                    testing::Not(testing::Contains(testing::HasSubstr("托盘图标没建出来"))));
        // The start's failure lies before the compared tail, so it is looked for separately.
        EXPECT_THAT(host.events, testing::Contains("repair failed noted"));
    }
}

// Each case ends before the loop, and its whole event list is compared, so an extra step fails it
// too. The restore-only run neither claims the instance nor logs an identity, and none of the
// three reaches TerminateProcess.
TEST(RunnerOrder, ShortRunsEndEarly) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::function<void(Recorder&)> setUp;
        int exitCode;
        std::vector<std::string> events;
    } cases[] = {
        {"restore-only, even with --tray",
         {"--tray", "--restore-sysproxy"},
         nullptr,
         0,
         {"restore proxy", "log 登录时还原(RunOnce):skip_no_proxy trust=evidence"}},
        {"second instance",
         {},
         [](Recorder& r) {
             // An empty name is logged as (查不到), and the elevated mark follows it.
             r.onlyInstance = false;
             r.user = u"";
             r.elevated = true;
         },
         0,
         {"log 本次运行身份:(查不到)(管理员身份)", "claim instance", "show first instance"}},
        {"no window",
         {},
         [](Recorder& r) { r.windowCreated = false; },
         1,
         concat(std::vector<std::string>(kStartToLoop.begin(), kStartToLoop.end() - 1),
                {"destroy tray", "shutdown helper"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder host;
        if (c.setUp) c.setUp(host);
        EXPECT_EQ(RunnerMain(c.arguments, host), c.exitCode);
        EXPECT_THAT(host.events, ElementsAreArray(c.events));
    }
}

TEST(RunnerOrder, TheTraySwitchHidesTheWindowAndNeverReachesTheApp) {
    Recorder host;
    // Both exact --tray arguments are taken out; the near misses stay and keep their order.
    RunnerMain({"--lang", "--tray", "x", "--TRAY", "--tray=1", "--tray"}, host);
    EXPECT_THAT(host.events,
                testing::Contains("window object hidden=yes args=[--lang][x][--TRAY][--tray=1]"));

    struct Case {
        std::vector<std::string> arguments;
        bool hidden;
    } cases[] = {{{}, false},
                 {{"--tray"}, true},
                 {{"--Tray"}, false},
                 {{"--tray "}, false},
                 {{"a", "--tray"}, true}};
    // The match is on the whole argument and its case, at any position: a trailing space or a
    // capital letter is enough to miss.
    for (const Case& c : cases) EXPECT_EQ(HasTraySwitch(c.arguments), c.hidden);
}

// A hidden start whose tray icon could not be made shows the window: nothing else could.
TEST(RunnerOrder, AHiddenStartWithoutATrayIconShowsTheWindow) {
    for (bool trayCreated : {false, true}) {
        SCOPED_TRACE(trayCreated ? "icon made" : "no icon");
        Recorder host;
        host.trayCreated = trayCreated;
        RunnerMain({"--tray"}, host);
        // Gives the index of the first match, or events.size() when there is none; the check for
        // an absent step below relies on that.
        auto at = [&](const std::string& event) {
            return std::find(host.events.begin(), host.events.end(), event) - host.events.begin();
        };
        const auto shown = at("show window at start");
        if (trayCreated) {
            EXPECT_EQ(shown, std::ptrdiff_t(host.events.size()));
            continue;
        }
        EXPECT_GT(shown, at("create tray"));
        EXPECT_LT(shown, at("create window")) << "before the window is put on screen";
    }
}

// Points the local app data folder at a temporary directory for each test. `dir` has to be
// declared before `local`, which takes its path while being built.
class WebViewFolderTest : public testing::Test {
  protected:
    std::u16string folder() const { return (dir.path() / "Halvenor" / "WebView2").u16string(); }

    TempDir dir;
    ScopedEnv local{platform::env::kLocalAppDataVar, dir.u16()};
    // Starts with no value, so one found afterwards was set by the call under test.
    ScopedEnv variable{u"WEBVIEW2_USER_DATA_FOLDER", std::nullopt};
    Recorder host;
};

TEST_F(WebViewFolderTest, IsCreatedAndAnnounced) {
    PrepareWebViewDataFolder(host);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "Halvenor" / "WebView2"));
    EXPECT_EQ(platform::env::Get(u"WEBVIEW2_USER_DATA_FOLDER"), folder());
    EXPECT_THAT(host.events, ElementsAre("log 内嵌浏览器数据目录:" + WideToUtf8(folder())));
}

TEST_F(WebViewFolderTest, AFreshHomeGetsTheMissingParentsToo) {
    const std::filesystem::path fresh = dir.path() / "home" / ".local" / "share";
    // Overrides the fixture's value for this test; none of the three folders below dir exists yet.
    ScopedEnv missing{platform::env::kLocalAppDataVar, fresh.u16string()};
    PrepareWebViewDataFolder(host);
    const std::u16string created = (fresh / "Halvenor" / "WebView2").u16string();
    EXPECT_TRUE(std::filesystem::is_directory(created));
    EXPECT_EQ(platform::env::Get(u"WEBVIEW2_USER_DATA_FOLDER"), created);
    EXPECT_THAT(host.events, ElementsAre("log 内嵌浏览器数据目录:" + WideToUtf8(created)));
}

TEST_F(WebViewFolderTest, AFileInTheWayLeavesTheVariableUnset) {
    std::filesystem::create_directories(dir.path() / "Halvenor");
    // The temporary stream closes at the end of the statement, so a plain file holds the name
    // before the call.
    std::ofstream(dir.path() / "Halvenor" / "WebView2") << "x";
    PrepareWebViewDataFolder(host);
    EXPECT_EQ(platform::env::Get(u"WEBVIEW2_USER_DATA_FOLDER"), u"");
    ASSERT_EQ(host.events.size(), 1u);
    // The error number after err= is left out, as it depends on the system.
    EXPECT_THAT(host.events[0],
                testing::StartsWith("log ⚠️ 建不出内嵌浏览器数据目录 " +
                                    WideToUtf8(folder()) + "(err="));
}

}  // namespace
