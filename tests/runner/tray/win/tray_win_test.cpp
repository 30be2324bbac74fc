/*
 * Checks the tray against real Win32 objects. One test turns the item list into an HMENU and reads
 * it back by position, the other creates a TrayContext and drives it through its window. A post
 * from another thread changes the status only once this thread dispatches its messages, so Pump
 * has to run between posting and checking.
 */
#include <gmock/gmock.h>

#include <windows.h>

#include <string>
#include <thread>

#include "platform/win/notify_area_win.h"
#include "runner/text_util.h"
#include "runner/tray/tray_context.h"

using namespace runner;
using namespace runner::tray;

namespace na = platform::notify_area;

namespace {

// Empties the calling thread's queue and returns instead of waiting for more, so it must run on
// the thread that owns the tray's window.
void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

std::string Text(HMENU menu, int position) {
    wchar_t text[128] = {};
    const int length = GetMenuStringW(menu, position, text, 128, MF_BYPOSITION);
    return WideToUtf8(std::u16string(text, text + length));
}

UINT State(HMENU menu, int position) {
    // For an entry that opens a submenu the result also holds its item count in the high byte, so
    // callers mask out the flags they need. A missing position gives all bits set and would pass
    // for grayed, which is why item counts are asserted first.
    return GetMenuState(menu, position, MF_BYPOSITION);
}

constexpr UINT kGrayed = MF_GRAYED | MF_DISABLED;

// The tray's menu for 45 lines, built as Windows will show it, read back item by item.
TEST(TrayWin, TheMenuForFortyFiveLines) {
    TrayModel model;
    for (int i = 0; i < 45; ++i) model.lines.push_back(Utf8ToWide("线路 " + std::to_string(i)));
    // Lies past the 40 shown lines, so no line may carry a check.
    model.selected = 42;
    model.wayFast = true;
    HMENU menu =
        na::win::BuildPopupMenu(TrayMenuItems(BuildTrayMenuView(kStatusRunning, model, true)));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(GetMenuItemCount(menu), 9);
    const UINT ids[] = {1001, 0, 1002, 1003, 1004};
    for (int i = 0; i < 5; ++i) {
        // A 0 stands for the separator, whose id isn't compared.
        if (ids[i]) {
            EXPECT_EQ(GetMenuItemID(menu, i), ids[i]) << i;
        }
    }
    EXPECT_EQ(Text(menu, 0), "Pimo加速 — 已连接");
    EXPECT_EQ(State(menu, 0) & kGrayed, kGrayed);
    EXPECT_TRUE(State(menu, 1) & MF_SEPARATOR);
    EXPECT_EQ(State(menu, 3) & kGrayed, kGrayed) << "connect only while stopped";
    EXPECT_EQ(State(menu, 4) & kGrayed, 0u) << "disconnect while running";
    EXPECT_EQ(GetMenuItemID(menu, 8), 1005u);
    EXPECT_EQ(Text(menu, 8), "退出");

    HMENU way = GetSubMenu(menu, 5);
    ASSERT_NE(way, nullptr);
    EXPECT_EQ(Text(menu, 5), "连接方式");
    EXPECT_EQ(GetMenuItemCount(way), 2);
    EXPECT_TRUE(State(way, 0) & MF_CHECKED);
    EXPECT_FALSE(State(way, 1) & MF_CHECKED);

    HMENU lines = GetSubMenu(menu, 6);
    ASSERT_NE(lines, nullptr);
    // 40 lines, a separator and the entry that counts the other 5.
    ASSERT_EQ(GetMenuItemCount(lines), 42);
    EXPECT_EQ(GetMenuItemID(lines, 0), 2000u);
    EXPECT_EQ(Text(lines, 39), "线路 39");
    for (int i = 0; i < 40; ++i) EXPECT_FALSE(State(lines, i) & MF_CHECKED) << i;
    EXPECT_TRUE(State(lines, 40) & MF_SEPARATOR);
    EXPECT_EQ(GetMenuItemID(lines, 41), 1009u);
    EXPECT_EQ(Text(lines, 41), "还有 5 条，请到主界面选");
    EXPECT_EQ(State(lines, 41) & kGrayed, kGrayed);
    // Destroys the submenus too, so way and lines are invalid after this.
    DestroyMenu(menu);
}

// The tray on Wine's own notification area: no icon under the null driver, so it waits for a
// retry or a taskbar, and the helper's posts reach it through its window.
TEST(TrayWin, WithoutATaskbarItRetriesAndStillHearsPosts) {
    TrayContext tray;
    EXPECT_FALSE(tray.Create(na::CreateSystem(), TrayCallbacks{}));
    HWND window = FindWindowW(na::win::kWindowClass, L"");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(tray.HideOnClose(), 1) << "closing quits while there is no icon";
    // KillTimer succeeds only if the timer exists, so this both proves it was armed and removes
    // it. The second call below can then succeed only if the taskbar message armed it again.
    EXPECT_TRUE(KillTimer(window, na::kRetryTimerId)) << "the first retry is armed";

    SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_FALSE(tray.iconAdded());
    EXPECT_TRUE(KillTimer(window, na::kRetryTimerId)) << "a new taskbar starts the retries over";

    // Joining at once means the post has finished before the check, so an unchanged status shows
    // that it is waiting in the queue.
    std::thread([&tray] { tray.PostStatus("running", false); }).join();
    EXPECT_EQ(tray.status(), kStatusUnknown) << "not before the window hears it";
    Pump();
    EXPECT_EQ(tray.status(), kStatusRunning);

    tray.Destroy();
    EXPECT_FALSE(IsWindow(window));
    std::thread([&tray] { tray.PostStatus("stopped", false); }).join();
    Pump();
    EXPECT_EQ(tray.status(), kStatusRunning) << "a late post finds no window";
}

}  // namespace
