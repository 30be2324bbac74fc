// One run of the app for the web data test, as a user restarting the program gets one: the
// account `email` signed in, against the stand-in chat page at `chat-base`, with the settings in
// `prefs-file` and the web views' data where WEBVIEW2_USER_DATA_FOLDER says.
//   web_data_probe prefs-file email chat-base MODE
// MODE chat: opens the support chat and waits until it is ready, then closes it. chat-sign-out:
// signs out with the chat still open. sign-out: signs out without showing a web page.
// chat-sign-out-chat and chat-close-sign-out-chat: "email" is two, comma-separated: the first
// signs out with the chat open (or closed before), then the second signs in and opens the chat in
// the same run. start: the app's start, with no account and no page, then the end. Ends as a run
// does, the engine writing its profiles as the application goes; exit status 0 when every step did
// what it should, else a line on stderr.

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/account/logout_flow.h"
#include "app/app_main.h"
#include "app/async/async.h"
#include "app/diag/diag_log.h"
#include "app/pages/support_page.h"
#include "app/prefs/pref_store.h"
#include "app/prefs/store.h"
#include "app/webview/web_engine.h"
#include "engine/asset_bundle.h"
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

SupportPageWindowsState* openReadyChat(QWidget& window, const BrandConfig& config) {
    spawn(SupportEntry::open(&window, config));
    SupportPageWindowsState* chat = nullptr;
    if (!QTest::qWaitFor([&] { return (chat = shownChat(window)) && chat->crispReady(); }, 120000))
        return nullptr;
    return chat;
}

// The app's own start, on an empty asset folder (the built-in brand) and with no window.
int start() {
    QTemporaryDir assetsFolder;
    engine::DirectoryAssetBundle assets(assetsFolder.path().toStdString());
    app_main::StartOptions options;
    options.assets = &assets;
    bool done = false;
    auto started = [](app_main::StartOptions o, bool* ended) -> QCoro::Task<> {
        co_await app_main::start(std::move(o));
        *ended = true;
    };
    spawn(started(std::move(options), &done));
    if (!QTest::qWaitFor([&] { return done; }, 60000)) return fail("the start never ended");
    return 0;
}

int run(const QString& emails, const QString& chatBase, const std::string& mode) {
    FakeClock clock;
    ScopedFakeClock installed(clock);
    ScriptedRunner runner;
    runner.answerAllDown();
    if (mode == "start") return start();
    const QString email = emails.section(u',', 0, 0);
    Store::saveAuth(QStringLiteral("token-") + email, email);
    support_window_windows::setChatBaseForTest(chatBase);
    BrandConfig config;
    config.crispId = QStringLiteral("site-1");
    config.appName = QStringLiteral("Halvenor");
    QWidget window;
    window.resize(900, 640);
    window.show();

    if (mode != "sign-out") {
        SupportPageWindowsState* chat = openReadyChat(window, config);
        if (!chat) return fail("the chat never came up");
        if (mode == "chat" || mode == "chat-close-sign-out-chat") chat->close();
        if (mode == "chat") return 0;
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
    const bool again = mode == "chat-sign-out-chat" || mode == "chat-close-sign-out-chat";
    if (!DiagLog::load().contains(QStringLiteral("网页数据: 聊天窗口已关,cookie 已删")))
        return fail("the engine never confirmed the cookies gone");
    if (again) {
        const QString next = emails.section(u',', 1, 1);
        Store::saveAuth(QStringLiteral("token-") + next, next);
        SupportPageWindowsState* chat = openReadyChat(window, config);
        if (!chat) return fail("the next account's chat never came up");
        chat->close();
    }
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
