/*
 * Drives the tray's logic through a scripted notification area, with no real icon, window or
 * timer. The tray owns a FakeArea that logs into a State kept by the fixture, and the fixture's
 * callbacks log into `calls`; tests fire events through the pointer handed over in Open and
 * compare the two lists. Status comes by two roads, the helper's PostStatus and the app's
 * SetModel, and the way chosen in the model decides whether the helper's words count. Posts from
 * other threads only ask for a refresh, which the test has to deliver.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runner/text_util.h"
#include "runner/tray/tray_context.h"

using namespace runner;
using namespace runner::tray;

namespace na = platform::notify_area;

namespace {

// The notification area as the tray drives it: every call is logged, adding the icon works as
// scripted, the retry timer is a fake the test fires, and refreshes posted from other threads
// wait until the test delivers them on its own thread.
struct FakeArea : na::NotifyArea {
    // Kept apart from the area because the tray owns the area. The log can then still be read
    // after Destroy.
    struct State {
        std::vector<std::string> log;
        bool openWorks = true;
        std::vector<bool> adds;  // results of the next adds; then `addWorks`
        bool addWorks = true;
        // The delay of the pending timer, or none. Only CancelRetry clears it here: a test fires
        // the timer by calling OnRetryTimer itself, and that leaves the old delay in place unless
        // the test resets it.
        std::optional<uint32_t> armed;
        std::vector<na::MenuItem> menu;
        std::atomic<int> posted{0};
        na::Events* events = nullptr;
    };
    explicit FakeArea(State& state) : s(state) {}

    bool Open(na::Events& events) override {
        s.log.push_back("open");
        s.events = &events;
        return s.openWorks;
    }
    bool AddIcon(std::u16string_view tip) override {
        // Scripted results are used up from the front before `addWorks` counts. With {false,
        // false} the first two adds fail and the third works by default.
        bool ok = s.addWorks;
        if (!s.adds.empty()) {
            ok = s.adds.front();
            s.adds.erase(s.adds.begin());
        }
        s.log.push_back(std::string(ok ? "add " : "add failed ") + WideToUtf8(tip));
        return ok;
    }
    void SetTip(std::u16string_view tip) override { s.log.push_back("tip " + WideToUtf8(tip)); }
    void ShowBalloon(std::u16string_view title, std::u16string_view text) override {
        s.log.push_back("balloon " + WideToUtf8(title) + " / " + WideToUtf8(text));
    }
    bool ReloadIcon(bool added) override {
        s.log.push_back(added ? "reload shown" : "reload");
        return true;
    }
    void ArmRetry(uint32_t delayMs) override {
        s.log.push_back("arm " + std::to_string(delayMs));
        s.armed = delayMs;
    }
    void CancelRetry() override {
        s.log.push_back("cancel");
        s.armed.reset();
    }
    void DeleteIcon() override { s.log.push_back("delete"); }
    void Close() override { s.log.push_back("close"); }
    // Counted in an atomic and kept out of the log, because this is called from helper threads and
    // the log is a plain vector.
    void PostRefresh() override { ++s.posted; }
    void ShowMenu(const std::vector<na::MenuItem>& items, int x, int y) override {
        s.log.push_back("menu " + std::to_string(x) + "," + std::to_string(y));
        s.menu = items;
    }

    State& s;
};

class Tray : public testing::Test {
  protected:
    ~Tray() override { ResetTrayLabelsForTest(); }

    // Each action notes its name before it answers, so a refused stop or connect still shows that
    // it was tried. The answers are read at the time of the call, so a test can change
    // `stopQueues` or `connectSends` after Create.
    TrayCallbacks Callbacks() {
        TrayCallbacks c;
        c.showWindow = [this] { calls.push_back("show"); };
        c.disconnect = [this] {
            calls.push_back("stop");
            return stopQueues;
        };
        c.quit = [this] { calls.push_back("quit"); };
        c.connect = [this] {
            calls.push_back("trayConnect");
            return connectSends;
        };
        c.pickWay = [this](bool fast) { calls.push_back(fast ? "way fast" : "way tun"); };
        c.pickLine = [this](int i) { calls.push_back("line " + std::to_string(i)); };
        c.readCloseHint = [this] { return hintStored; };
        c.writeCloseHint = [this] {
            calls.push_back("write hint");
            hintStored = true;
        };
        return c;
    }

    bool Create() { return tray.Create(std::make_unique<FakeArea>(area), Callbacks()); }

    // Usable only once Create has reached Open; until then the pointer is null.
    na::Events& Events() { return *area.events; }
    std::string LastLog() { return area.log.empty() ? "" : area.log.back(); }
    std::string Status() { return WideToUtf8(TrayStatusLabel(tray.status())); }

    void Model(bool wayFast, const char* connStatus, int lines = 3) {
        TrayModel model;
        model.wayFast = wayFast;
        model.connStatus = connStatus;
        for (int i = 0; i < lines; ++i) model.lines.push_back(u"线路");
        // Connecting is allowed exactly when the model has lines, so `lines = 0` also stands for
        // an app that cannot connect.
        tray.SetCanConnect(lines > 0);
        tray.SetModel(std::move(model));
    }

    // Declared before `tray`, so it is destroyed after it: the area inside the tray holds a
    // reference to this state.
    FakeArea::State area;
    TrayContext tray;
    std::vector<std::string> calls;
    bool stopQueues = true, connectSends = true, hintStored = false;
};

TEST_F(Tray, AddsTheIconAtOnceWithTheStatusInItsTip) {
    EXPECT_TRUE(Create());
    EXPECT_THAT(area.log, testing::ElementsAre("open", "add Pimo加速 — 状态未知"));
    EXPECT_TRUE(tray.iconAdded());
    tray.PostStatus("running", false);  // the tray thread: at once, no post
    EXPECT_EQ(LastLog(), "tip Pimo加速 — 已连接");
    EXPECT_EQ(area.posted, 0);

    tray.Destroy();
    // The icon is taken away before the area closes. The timer is cancelled although none was
    // pending here.
    EXPECT_THAT(std::vector<std::string>(area.log.end() - 3, area.log.end()),
                testing::ElementsAre("cancel", "delete", "close"));
    // HideOnClose gives 0 when the window may hide behind the icon and 1 when closing has to quit,
    // since without an icon the user could not get the window back.
    EXPECT_EQ(tray.HideOnClose(), 1) << "no icon after Destroy";
}

TEST_F(Tray, WithoutAWindowThereIsNoTrayAndNoRetry) {
    area.openWorks = false;
    EXPECT_FALSE(Create());
    // A failed Open ends the attempt: no icon is tried and no timer is armed.
    EXPECT_THAT(area.log, testing::ElementsAre("open"));
    EXPECT_EQ(tray.HideOnClose(), 1);
    EXPECT_FALSE(TrayContext().Create(nullptr, Callbacks())) << "no notification area at all";
}

TEST_F(Tray, RetriesAfterOneThreeAndTenSecondsThenWaitsForTheTaskbar) {
    area.addWorks = false;
    EXPECT_FALSE(Create());
    std::vector<uint32_t> delays;
    // Plays a one-shot timer: the delay is noted and cleared before the event fires, so the loop
    // ends as soon as the tray arms nothing new.
    while (area.armed) {
        delays.push_back(*area.armed);
        area.armed.reset();
        Events().OnRetryTimer();
    }
    // The try in Create plus one after each delay makes the four failures counted below. The
    // fourth arms no timer.
    EXPECT_EQ(delays, (std::vector<uint32_t>{1000, 3000, 10000}));
    EXPECT_EQ(std::count_if(area.log.begin(), area.log.end(),
                            [](const std::string& l) { return l.rfind("add failed", 0) == 0; }),
              4)
        << "four tries in all";
    EXPECT_EQ(tray.HideOnClose(), 1) << "closing quits while there is no icon";

    // Explorer comes up: the icon is added and the count starts over for the next loss.
    area.addWorks = true;
    Events().OnTaskbarCreated();
    EXPECT_TRUE(tray.iconAdded());
    EXPECT_EQ(tray.HideOnClose(), 0);
    // A new taskbar means the old icon is gone. When the add fails, the icon no longer counts as
    // added and the delay is back to the first of the three.
    area.addWorks = false;
    Events().OnTaskbarCreated();
    EXPECT_FALSE(tray.iconAdded());
    EXPECT_EQ(area.armed, 1000u);
}

TEST_F(Tray, ARetryThatWorksShowsTheCurrentTip) {
    // Create uses up the first failure and the first timer the second, which arms 3000. The third
    // add works by default.
    area.adds = {false, false};
    EXPECT_FALSE(Create());
    Events().OnRetryTimer();
    // The status moves while there is no icon, so the add that follows has to carry this text and
    // not the one from Create.
    tray.PostStatus("stopped", false);
    EXPECT_EQ(area.armed, 3000u);
    Events().OnRetryTimer();
    // The tip is set once more right after the add, even though the text is the same.
    EXPECT_THAT(std::vector<std::string>(area.log.end() - 2, area.log.end()),
                testing::ElementsAre("add Pimo加速 — 未连接", "tip Pimo加速 — 未连接"));
}

TEST_F(Tray, ANewTaskbarCancelsAPendingRetry) {
    area.adds = {false};
    EXPECT_FALSE(Create());
    EXPECT_EQ(area.armed, 1000u);
    Events().OnTaskbarCreated();
    EXPECT_TRUE(tray.iconAdded());
    EXPECT_FALSE(area.armed) << "a late retry would add the icon twice and lose the flag";
}

TEST_F(Tray, LeftClickBalloonClickAndKeyShowTheWindow) {
    Create();
    for (auto event :
         {na::IconEvent::select, na::IconEvent::keySelect, na::IconEvent::balloonClick}) {
        Events().OnIconEvent(event, 0, 0);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"show", "show", "show"}));
}

TEST_F(Tray, RightClickOpensTheMenuOfTheMomentAtThePoint) {
    Create();
    // 45 lines are five more than the submenu lists, so it ends with a separator and an entry for
    // the rest.
    Model(false, "running", 45);
    // A screen above or left of the main one has negative coordinates; they must reach the menu
    // unchanged.
    Events().OnIconEvent(na::IconEvent::contextMenu, 1200, -40);
    EXPECT_EQ(LastLog(), "menu 1200,-40");
    // The positions are part of the check: 0 is the status, 6 the submenu of lines, 7 a separator.
    // A new entry in the menu shifts them.
    ASSERT_EQ(area.menu.size(), 9u);
    EXPECT_EQ(WideToUtf8(area.menu[0].text), "Pimo加速 — 已连接");
    EXPECT_EQ(area.menu[7].kind, na::MenuItem::Kind::separator);
    EXPECT_EQ(area.menu[6].items.size(), 42u) << "40 lines, a separator, the left-out count";
}

TEST_F(Tray, EveryMenuCommandReachesItsCallback) {
    Create();
    Model(false, "stopped", 3);
    Events().OnIconEvent(na::IconEvent::contextMenu, 0, 0);
    struct Case {
        uint32_t id;
        std::vector<std::string> calls;
    } cases[] = {
        {kMenuShow, {"show"}},
        {kMenuConnect, {"trayConnect"}},
        {kMenuQuit, {"quit"}},
        {kMenuWayFast, {"way fast"}},
        {kMenuWayTun, {"way tun"}},
        {kMenuFirstLine, {"line 0"}},
        {kMenuFirstLine + 2, {"line 2"}},
        {kMenuFirstLine + 3, {}},  // not in the menu that was shown
        {0, {}},                   // dismissed
        {kMenuStatus, {}},
        {kMenuNoLines, {}},
        {kMenuMoreLines, {}},
        {1999, {}},
    };
    for (const Case& c : cases) {
        calls.clear();
        Events().OnMenuCommand(c.id);
        EXPECT_EQ(calls, c.calls) << c.id;
    }
    EXPECT_EQ(tray.status(), kStatusStopped) << "none of them moves the status";

    // A menu shown with fewer lines than the model has now answers for its own lines only.
    Model(false, "stopped", 1);
    Events().OnIconEvent(na::IconEvent::contextMenu, 0, 0);
    Model(false, "stopped", 3);
    calls.clear();
    // The id means index 1, which is in range for the three lines now in the model but not for the
    // single line that was shown.
    Events().OnMenuCommand(kMenuFirstLine + 1);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Tray, EmptyCallbacksAreSkipped) {
    tray.Create(std::make_unique<FakeArea>(area), TrayCallbacks{});
    // There is nothing to compare in this loop; it passes if no missing callback is called.
    for (uint32_t id : {kMenuShow, kMenuConnect, kMenuQuit, kMenuWayFast, kMenuFirstLine}) {
        Events().OnMenuCommand(id);
    }
    // With no callback to say that the stop was queued, the disconnect counts as failed and leaves
    // its note.
    Events().OnMenuCommand(kMenuDisconnect);
    EXPECT_EQ(WideToUtf8(tray.note()), "断开失败，请再试一次");
    // The close hint's callbacks are missing as well, and closing still hides the window.
    EXPECT_EQ(tray.HideOnClose(), 0);
}

// The tun way: the helper service runs the tunnel, so the menu's disconnect is its "stop".
TEST_F(Tray, DisconnectInTheTunWayStopsTheHelper) {
    Create();
    Model(false, "running");
    Events().OnMenuCommand(kMenuDisconnect);
    EXPECT_EQ(calls, std::vector<std::string>{"stop"});
    // Shown as soon as the stop is queued, before any word from the helper.
    EXPECT_EQ(tray.status(), kStatusStopping);
    EXPECT_EQ(LastLog(), "tip Pimo加速 — 断开中…");

    // The app's word ends the stopping state, so the second disconnect starts from a connected
    // tray again.
    Model(false, "running");
    stopQueues = false;
    Events().OnMenuCommand(kMenuDisconnect);
    // A stop that was not queued will bring no word to end "stopping", so the status has to be
    // running afterwards. The note follows the status in the tip.
    EXPECT_EQ(tray.status(), kStatusRunning);
    EXPECT_EQ(LastLog(), "tip Pimo加速 — 已连接 · 断开失败，请再试一次");
    tray.PostStatus("stopped", false);
    EXPECT_EQ(LastLog(), "tip Pimo加速 — 未连接") << "a status change clears the note";
}

// The fast way: the app runs the core and the proxy; only its own toggle ends them.
TEST_F(Tray, DisconnectInTheFastWayAsksTheApp) {
    Create();
    Model(true, "running");
    Events().OnMenuCommand(kMenuDisconnect);
    EXPECT_EQ(calls, std::vector<std::string>{"trayConnect"}) << "never the helper's stop";
    EXPECT_EQ(tray.status(), kStatusStopping);
    EXPECT_EQ(LastLog(), "tip Pimo加速 — 断开中…");

    Model(true, "running");
    calls.clear();
    // A connect that is not sent is treated like a stop that is not queued: the status stays at
    // running and the same note appears.
    connectSends = false;  // no channel to the app
    Events().OnMenuCommand(kMenuDisconnect);
    EXPECT_EQ(calls, std::vector<std::string>{"trayConnect"});
    EXPECT_EQ(tray.status(), kStatusRunning);
    EXPECT_EQ(WideToUtf8(tray.note()), "断开失败，请再试一次");
}

TEST_F(Tray, HelperWordsLeaveTheFastWayAlone) {
    Create();
    Model(true, "running");
    // Neither the helper's word nor its start flag may move the status here. In the fast way only
    // the word in the app's model does, as the next steps show.
    tray.PostStatus("stopped", false);
    tray.PostStatus("", true);
    EXPECT_EQ(tray.status(), kStatusRunning) << "the helper knows nothing of a fast connection";
    Model(true, "stopping");
    EXPECT_EQ(tray.status(), kStatusStopping);
    Model(true, "stopped");
    EXPECT_EQ(tray.status(), kStatusStopped);

    // Back in the tun way the helper's words count again.
    Model(false, "stopped");
    tray.PostStatus("", true);
    EXPECT_EQ(tray.status(), kStatusStarting);
    tray.PostStatus("running", false);
    EXPECT_EQ(tray.status(), kStatusRunning);
}

TEST_F(Tray, TheModelMovesTheStatusOnlyWithAWord) {
    Create();
    // An empty word with the flag set reads as starting.
    tray.PostStatus("", true);
    EXPECT_EQ(tray.status(), kStatusStarting);
    Model(false, "starting");
    EXPECT_EQ(tray.status(), kStatusStarting) << "starting is no word: the flag stays";
    // Unlike "starting", this word settles the matter, so the flag from the helper must not bring
    // the starting status back.
    Model(false, "stopped");
    EXPECT_EQ(tray.status(), kStatusStopped) << "the app's word clears the start flag";
    const size_t before = area.log.size();
    Model(false, "", 5);
    EXPECT_EQ(area.log.size(), before) << "an empty word changes the menu, not the tip";
    EXPECT_EQ(tray.model().lines.size(), 5u);
}

TEST_F(Tray, TheCloseHintIsShownOnceEver) {
    Create();
    EXPECT_EQ(tray.HideOnClose(), 0);
    EXPECT_EQ(LastLog(),
              "balloon 程序还在后台运行 / "
              "窗口关掉了，程序还在这儿。左键点这个图标可以再打开；要彻底退出，右键它选「退出」。");
    EXPECT_EQ(calls, std::vector<std::string>{"write hint"});
    const size_t before = area.log.size();
    // The flag was stored by the first close, so the second one hides the window without adding
    // anything to the log.
    EXPECT_EQ(tray.HideOnClose(), 0);
    EXPECT_EQ(area.log.size(), before);

    // The next run reads the stored flag and stays quiet.
    FakeArea::State second;
    TrayContext next;
    // A second state keeps the two logs apart. Both trays use this fixture's callbacks, so
    // `hintStored`, already true, plays the part of the stored setting.
    next.Create(std::make_unique<FakeArea>(second), Callbacks());
    EXPECT_EQ(next.HideOnClose(), 0);
    EXPECT_THAT(second.log, testing::Not(testing::Contains(testing::StartsWith("balloon"))));
    EXPECT_EQ(calls, std::vector<std::string>{"write hint"});
}

TEST_F(Tray, ALongBalloonIsCutForTheShell) {
    TrayLabels labels;
    // 80 and 300 units come out as 63 and 255: the shell's fields for title and text hold 64 and
    // 256 units, terminator included.
    labels.texts[static_cast<size_t>(TrayLabel::closeHintTitle)] = std::u16string(80, u'T');
    labels.texts[static_cast<size_t>(TrayLabel::closeHintBody)] = std::u16string(300, u'B');
    TrayContext::SetLabels(labels);
    Create();
    tray.HideOnClose();
    EXPECT_EQ(LastLog(), "balloon " + std::string(63, 'T') + " / " + std::string(255, 'B'));
}

TEST_F(Tray, ANewDpiReloadsTheIcon) {
    area.addWorks = false;
    Create();
    // Without an icon the picture is still loaded again, but no tip follows it.
    tray.OnDpiChanged();
    EXPECT_EQ(LastLog(), "reload");
    // This add fails too, as adds are still refused. The next one works, so the second DPI change
    // finds an icon in place.
    Events().OnTaskbarCreated();
    area.addWorks = true;
    Events().OnTaskbarCreated();
    tray.OnDpiChanged();
    // With the icon showing, its tip is set again after the reload.
    EXPECT_THAT(std::vector<std::string>(area.log.end() - 2, area.log.end()),
                testing::ElementsAre("reload shown", "tip Pimo加速 — 状态未知"));
}

// Helper threads post while the tray thread reads: the posts wake the window, and the tray
// thread ends on the last word.
TEST_F(Tray, PostsFromSeveralThreads) {
    // This thread counts as the tray thread and the four lanes do not, so their posts can only ask
    // for a refresh.
    Create();
    // Holds the lanes back until all four exist, so that they post side by side and not one after
    // another.
    std::atomic<bool> go{false};
    std::vector<std::thread> lanes;
    const char* words[] = {"running", "stopping", "stopped", ""};
    for (int t = 0; t < 4; ++t) {
        lanes.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            // Each lane starts at a different word, so unlike statuses meet: lane 1 begins with
            // "stopping", lane 3 with the empty word. Every seventh post, from the first on, also
            // sets the start flag.
            for (int i = 0; i < 200; ++i) tray.PostStatus(words[(t + i) % 4], i % 7 == 0);
        });
    }
    go = true;
    int delivered = 0;
    // Four lanes of 200 posts make 800 refreshes. They are delivered while the lanes still run, so
    // reading overlaps with posting. The loop counts on one refresh for each post; if the tray
    // merged them, it would never end.
    while (delivered < 800) {
        if (area.posted > delivered) {
            ++delivered;
            Events().OnRefresh();
        } else {
            std::this_thread::yield();
        }
    }
    for (auto& lane : lanes) lane.join();
    EXPECT_EQ(area.posted, 800);
    // Which lane posted last is up to the scheduler, so the final status is fixed by one more post
    // from this thread after all lanes have joined.
    tray.PostStatus("running", false);
    EXPECT_EQ(tray.status(), kStatusRunning);
    EXPECT_EQ(LastLog(), "tip Pimo加速 — 已连接");
}

}  // namespace
