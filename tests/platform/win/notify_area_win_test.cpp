/*
 * Drives the notification-area code through its real hidden window and checks what reaches its
 * event sink. The fixture opens a new area for each test and finds the window by its class; a test
 * then sends messages to it or arms its timer, and reads the Recorder's log. A message sent with
 * SendMessageW has been handled when the call returns, while posted messages and timers arrive
 * only once Pump dispatches them. The log is compared whole and in order, so an extra event fails
 * a test just as a missing one does.
 */
#include <gmock/gmock.h>

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/notify_area.h"
#include "platform/win/notify_area_win.h"

namespace na = platform::notify_area;

namespace {

// Each callback becomes one line of text, so its order and its arguments are checked together.
struct Recorder : na::Events {
    void OnTaskbarCreated() override { log.push_back("taskbar"); }
    void OnRetryTimer() override { log.push_back("timer"); }
    void OnIconEvent(na::IconEvent event, int x, int y) override {
        log.push_back("icon " + std::to_string(static_cast<int>(event)) + " " + std::to_string(x) +
                      "," + std::to_string(y));
    }
    void OnMenuCommand(uint32_t id) override { log.push_back("menu " + std::to_string(id)); }
    void OnRefresh() override { log.push_back("refresh"); }
    std::vector<std::string> log;
};

// Drains this thread's queue and returns without blocking. It does not wait for a timer that has
// yet to expire, so a caller that needs one has to loop.
void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

class NotifyAreaWin : public testing::Test {
  protected:
    // A failed ASSERT here makes the framework skip the test body, so the tests use window without
    // checking it.
    void SetUp() override {
        ASSERT_NE(area, nullptr);
        ASSERT_TRUE(area->Open(events));
        window = FindWindowW(na::win::kWindowClass, L"");
        ASSERT_NE(window, nullptr);
    }

    std::unique_ptr<na::NotifyArea> area = na::CreateSystem();
    Recorder events;
    HWND window = nullptr;
};

TEST_F(NotifyAreaWin, AHiddenTopLevelWindowThatTheNullDriverGivesNoIcon) {
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(GetWindowLongPtrW(window, GWL_STYLE) & WS_POPUP);
    EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow())
        << "top-level: a message-only window never hears TaskbarCreated";
    // Wine's null display driver has no taskbar and refuses NIM_ADD.
    EXPECT_FALSE(area->AddIcon(u"Pimo加速 — 状态未知"));

    area->Close();
    EXPECT_FALSE(IsWindow(window));
    area->PostRefresh();  // no window: nothing, no crash
    area->ArmRetry(1);
    // A refresh wrongly queued after Close would be dispatched here and show up in the log.
    Pump();
    EXPECT_TRUE(events.log.empty());
}

TEST_F(NotifyAreaWin, WithoutResource101ThereIsNoIconImage) {
    EXPECT_EQ(na::win::LoadTrayIcon(GetModuleHandleW(nullptr)), nullptr);
    EXPECT_FALSE(area->ReloadIcon(false)) << "the old image stays";
}

TEST_F(NotifyAreaWin, DeliversTheTaskbarTheIconsEventsAndRefreshes) {
    // Registering the same string again gives the same message number, so the test and the window
    // agree on it without sharing a constant.
    SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    // Version 4: the event in lParam's low word, the anchor point in wParam.
    const WPARAM at = MAKEWPARAM(static_cast<WORD>(1200), static_cast<WORD>(-40));
    // The first four events must be logged as 0 to 3, in this order, and the last three dropped.
    // As a WORD, -40 is 65496; it has to be read back as signed, since a screen above or left of
    // the main one has negative coordinates.
    for (UINT event :
         {UINT(WM_CONTEXTMENU), UINT(NIN_SELECT), UINT(NIN_KEYSELECT), UINT(NIN_BALLOONUSERCLICK),
          UINT(WM_MOUSEMOVE), UINT(NIN_BALLOONSHOW), UINT(NIN_POPUPOPEN)}) {
        SendMessageW(window, na::kCallbackMessage, at, MAKELPARAM(event, 1));
    }
    SendMessageW(window, WM_TIMER, 2, 0);  // not ours
    // The join makes sure the message is posted before Pump drains the queue, which it does just
    // once.
    std::thread([this] { area->PostRefresh(); }).join();
    Pump();
    EXPECT_THAT(events.log, testing::ElementsAre("taskbar", "icon 0 1200,-40", "icon 1 1200,-40",
                                                 "icon 2 1200,-40", "icon 3 1200,-40", "refresh"));
}

TEST_F(NotifyAreaWin, TheRetryTimerFiresOnce) {
    // A minute outlasts the test, so the timer cannot fire first. KillTimer succeeds only if a
    // timer with that id exists, which makes it the probe for armed or not.
    area->ArmRetry(60000);
    EXPECT_TRUE(KillTimer(window, na::kRetryTimerId)) << "armed as timer 1";
    area->ArmRetry(60000);
    area->CancelRetry();
    EXPECT_FALSE(KillTimer(window, na::kRetryTimerId)) << "cancelled";

    area->ArmRetry(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each wait ends after 50 ms at the latest, so the deadline is still checked if no message
    // ever comes.
    while (events.log.empty() && std::chrono::steady_clock::now() < deadline) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        Pump();
    }
    EXPECT_THAT(events.log, testing::ElementsAre("timer"));
    // A window timer repeats until it is killed, so one still present here would fire again.
    EXPECT_FALSE(KillTimer(window, na::kRetryTimerId)) << "stopped before the tray was told";
}

TEST_F(NotifyAreaWin, AMenuIsBuiltWithItsStates) {
    std::vector<na::MenuItem> items(3);
    items[0].id = 7;
    items[0].text = u"灰";
    items[0].enabled = false;
    items[1].kind = na::MenuItem::Kind::separator;
    items[2].kind = na::MenuItem::Kind::submenu;
    items[2].text = u"sub";
    items[2].items.resize(1);
    items[2].items[0].id = 8;
    items[2].items[0].text = u"checked";
    items[2].items[0].checked = true;
    HMENU menu = na::win::BuildPopupMenu(items);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(GetMenuItemCount(menu), 3);
    EXPECT_EQ(GetMenuItemID(menu, 0), 7u);
    // States are read by position, because the separator and the submenu were given no id.
    EXPECT_EQ(GetMenuState(menu, 0, MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED),
              UINT(MF_GRAYED | MF_DISABLED));
    EXPECT_TRUE(GetMenuState(menu, 1, MF_BYPOSITION) & MF_SEPARATOR);
    HMENU sub = GetSubMenu(menu, 2);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(GetMenuItemID(sub, 0), 8u);
    EXPECT_TRUE(GetMenuState(sub, 0, MF_BYPOSITION) & MF_CHECKED);
    wchar_t text[16] = {};
    GetMenuStringW(menu, 0, text, 16, MF_BYPOSITION);
    EXPECT_EQ(std::wstring(text), L"灰");
    // This destroys the submenu as well, so sub must not be destroyed separately.
    DestroyMenu(menu);
}

}  // namespace
