// One run of the app for the web data test, as a user restarting the program gets one: the
// account `email` signed in, against the stand-in chat page at `chat-base`, with the settings in
// `prefs-file` and the web views' data where WEBVIEW2_USER_DATA_FOLDER says.
//   web_data_probe prefs-file email chat-base chat|chat-sign-out|sign-out
// chat: opens the support chat and waits until it is ready, then closes it. chat-sign-out: signs
// out with the chat still open. sign-out: signs out without showing a web page. Ends as a run
// does, the engine writing its profiles as the application goes; exit status 0 when every step
// did what it should, else a line on stderr.

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/account/logout_flow.h"
#include "app/async/async.h"
#include "app/diag/diag_log.h"
#include "app/pages/support_page.h"
#include "app/prefs/pref_store.h"
#include "app/prefs/store.h"
#include "app/webview/web_engine.h"
#include "platform/process_info.h"
#include "support/fake_clock.h"
#include "support/scripted_runner.h"

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "web_data_probe: %s\n", what);
    return 1;
}

SupportPageWindowsState* shownChat(QWidget& window) {
    for (auto* state : window.findChildren<SupportPageWindowsState*>())
        if (state->isVisible()) return state;
    return nullptr;
}

int run(const QString& email, const QString& chatBase, const std::string& mode) {
    FakeClock clock;
    ScopedFakeClock installed(clock);
    ScriptedRunner runner;
    runner.answerAllDown();
    Store::saveAuth(QStringLiteral("token-") + email, email);
    support_window_windows::setChatBaseForTest(chatBase);
    BrandConfig config;
    config.crispId = QStringLiteral("site-1");
    config.appName = QStringLiteral("Halvenor");
    QWidget window;
    window.resize(900, 640);
    window.show();

    if (mode != "sign-out") {
        spawn(SupportEntry::open(&window, config));
        SupportPageWindowsState* chat = nullptr;
        if (!QTest::qWaitFor([&] { return (chat = shownChat(window)) && chat->crispReady(); },
                             120000))
            return fail("the chat never came up");
        if (mode == "chat") {
            chat->close();
            return 0;
        }
    }
    bool done = false;
    spawn(logout_flow::signOut(
        &window, [&] { done = true; }, nullptr));
    if (!QTest::qWaitFor([&] { return done; }, 60000)) return fail("the sign-out never ended");
    if (!Store::getToken().isEmpty()) return fail("the token stayed");
    if (mode == "sign-out") {
        if (web_engine::loaded()) return fail("the sign-out loaded the engine");
        return 0;
    }
    QTest::qWait(100);
    if (shownChat(window)) return fail("the chat stayed open after the sign-out");
    if (!DiagLog::load().contains(QStringLiteral("网页数据: 聊天窗口已关,cookie 已删")))
        return fail("the engine never confirmed the cookies gone");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return fail("usage: prefs-file email chat-base mode");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::process_info::ToolkitArguments toolkit(argc, argv);
    QApplication application(toolkit.argc(), toolkit.argv());
    PrefStore::replaceInstance(std::make_unique<PrefStore>(QString::fromLocal8Bit(argv[1])));
    const int status =
        run(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), argv[4]);
    PrefStore::replaceInstance(nullptr);
    return status;
}
