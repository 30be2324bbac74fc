#include <windows.h>
#include <gmock/gmock.h>

#include "platform/single_instance.h"
#include "platform/win/probe_process.h"

namespace {

namespace si = platform::single_instance;

constexpr wchar_t kClass[] = L"HalvenorProbeWindow";
constexpr wchar_t kTitle[] = L"Halvenor probe window";
const std::wstring kShowArguments = L"show HalvenorProbeWindow \"Halvenor probe window\"";

// The probe exits with 10 + the claim. The claims are made by child processes, so this process
// never holds the mutex.
int ClaimInAnotherProcess() {
    return static_cast<int>(RunProbe(L"claim")) - 10;
}

TEST(SingleInstanceWin, ClaimIsHeldByTheFirstProcessUntilItEnds) {
    Probe holder(L"hold");
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.ReadLine(), "0");  // first
    EXPECT_EQ(ClaimInAnotherProcess(), static_cast<int>(si::InstanceClaim::second));
    // The second start let go of its handle: the name still belongs to the holder alone.
    EXPECT_EQ(ClaimInAnotherProcess(), static_cast<int>(si::InstanceClaim::second));

    holder.CloseInput();
    ASSERT_EQ(holder.Wait(), 0u);
    EXPECT_EQ(ClaimInAnotherProcess(), static_cast<int>(si::InstanceClaim::first));
}

int g_showRequests = 0;

LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG native{};
    native.hwnd = window;
    native.message = message;
    native.wParam = wParam;
    native.lParam = lParam;
    if (si::IsShowRequest(&native)) {
        ++g_showRequests;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(SingleInstanceWin, SecondStartShowsAndRestoresTheFirstWindow) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = ProbeWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClass;
    ASSERT_NE(RegisterClassW(&windowClass), 0);
    HWND window = CreateWindowExW(0, kClass, kTitle, WS_OVERLAPPEDWINDOW, 10, 10, 400, 300, nullptr,
                                  nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(window, nullptr);

    // Hidden in the tray: shown.
    ASSERT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(RunProbe(kShowArguments), 0u);
    EXPECT_TRUE(IsWindowVisible(window));

    // Minimised: restored, not merely shown.
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(window));
    EXPECT_EQ(RunProbe(kShowArguments), 0u);
    EXPECT_FALSE(IsIconic(window));
    EXPECT_TRUE(IsWindowVisible(window));

    // The owner is asked too, through its own message queue (the wait for the probe pumps it).
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    EXPECT_EQ(g_showRequests, 2);
    EXPECT_FALSE(si::IsShowRequest(nullptr));

    // An empty class matches any class; otherwise class and title must both match.
    EXPECT_EQ(RunProbe(L"show \"\" \"Halvenor probe window\""), 0u);
    EXPECT_EQ(RunProbe(L"show HalvenorProbeWindow \"Another title\""), 1u);
    EXPECT_EQ(RunProbe(L"show OtherClass \"Halvenor probe window\""), 1u);

    DestroyWindow(window);
    UnregisterClassW(kClass, windowClass.hInstance);
}

}  // namespace
