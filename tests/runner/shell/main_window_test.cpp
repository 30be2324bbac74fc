#include <gmock/gmock.h>

#include <qpa/qwindowsysteminterface.h>
#include <QApplication>

#include <memory>
#include <string>
#include <vector>

#include "platform/session_end.h"
#include "runner/fastmode/sysproxy_crash.h"
#include "runner/shell/main_window.h"
#include "runner/tray/tray_context.h"
#include "support/quiet_notify_area.h"

using namespace runner;
using platform::session_end::StandInMessage;

namespace {

// A notification area whose icon is always there, so a close only hides the window.
using IconArea = QuietNotifyArea;

// The main window with a tray icon, its quit recorded. Each case runs in a process of its own:
// the final restore lasts for the life of the process.
class MainWindowSessionEnd : public testing::Test {
  protected:
    MainWindowSessionEnd() {
        EXPECT_TRUE(tray.Create(std::make_unique<IconArea>(), tray::TrayCallbacks{}));
        window.SetTray(&tray);
        window.SetCloseHandler([this] { quits.push_back(fastmode::ProxyRestoreIsFinal()); });
        window.show();
    }
    ~MainWindowSessionEnd() override { tray.Destroy(); }

    // As the platform hands a native message to the window.
    void Deliver(StandInMessage message,
                 std::string_view type = platform::session_end::kStandInEventType) {
        qintptr result = 0;
        QWindowSystemInterface::handleNativeEvent(
            window.windowHandle(), QByteArray(type.data(), static_cast<qsizetype>(type.size())),
            &message, &result);
    }

    tray::TrayContext tray;
    MainWindow window;
    // Whether the proxy's restore was already final at each quit.
    std::vector<bool> quits;
};

// Restart Manager closes us for an installer and the session goes on: the quit runs, tray or
// not, once the proxy is back.
TEST_F(MainWindowSessionEnd, AnInstallersCloseQuitsInOrderEvenWithATray) {
    window.close();
    ASSERT_FALSE(window.isVisible()) << "with a tray icon a close only hides";
    ASSERT_TRUE(quits.empty());
    Deliver({.goesAhead = true, .closeApp = true});
    EXPECT_THAT(quits, testing::ElementsAre(true));
}

// Log-off or shut-down: the proxy goes back for good and Windows ends the process.
TEST_F(MainWindowSessionEnd, AnEndingSessionRestoresTheProxyAndLeavesTheEndToWindows) {
    Deliver({.goesAhead = true, .closeApp = false});
    EXPECT_TRUE(fastmode::ProxyRestoreIsFinal());
    EXPECT_TRUE(quits.empty());
    EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowSessionEnd, AnEndThatDoesNotGoAheadOrIsNotOursChangesNothing) {
    Deliver({.goesAhead = false, .closeApp = true});
    Deliver({.goesAhead = false, .closeApp = false});
    // The display server's own events are never read as the stand-in.
    Deliver({.goesAhead = true, .closeApp = true}, "xcb_generic_event_t");
    EXPECT_FALSE(fastmode::ProxyRestoreIsFinal());
    EXPECT_TRUE(quits.empty());
    EXPECT_TRUE(window.isVisible());
}

}  // namespace
