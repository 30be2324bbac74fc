/*
 * Registers two shots of the support chat: one whose page keeps loading and one that has failed.
 * Both views first switch to a preference store in a temporary folder and set the chat's base
 * address, and only then create the page, so that it starts with both in place.
 */
#include <QCoreApplication>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

#include "app/pages/support_page.h"
#include "app/prefs/pref_store.h"
#include "fixtures/http_fixture.h"
#include "tools/screenshot/shots.h"

namespace {

// The embedded view needs these before the application object exists.
const bool kEngineReady = [] {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Flags already set in the environment are kept; the defaults are used only when there are
    // none.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    return true;
}();

SupportPageWindows chatPage() {
    SupportPageWindows page;
    page.websiteId = QStringLiteral("site-1");
    page.email = QStringLiteral("user@example.org");
    page.nickname = QStringLiteral("user");
    return page;
}

void privatePrefs() {
    // Static, because the store goes on using this folder after the function returns, for as long
    // as the page is shown.
    static QTemporaryDir prefsDir;
    PrefStore::replaceInstance(std::make_unique<PrefStore>(prefsDir.filePath("prefs.json")));
}

// The chat service on loopback never answers, so the cover stays.
QWidget* loadingView(const QSize& size) {
    privatePrefs();
    // Static, so the server is still there holding the request open when the returned page is
    // drawn.
    static HttpFixture silent;
    FixtureResponse hang;
    hang.fault = FixtureResponse::Fault::hang;
    silent.respond(hang);
    support_window_windows::setChatBaseForTest(silent.baseUrl());
    auto* page = new SupportPageWindowsState(chatPage());
    page->resize(size);
    return page;
}

// Neither the view nor the browser: a chat address no browser takes.
QWidget* failedView(const QSize& size) {
    privatePrefs();
    support_window_windows::setChatBaseForTest(QStringLiteral("qvx://127.0.0.1"));
    auto* page = new SupportPageWindowsState(chatPage());
    page->resize(size);
    // The click tries the browser as well, so the page reaches the state where both ways have
    // failed.
    page->findChild<QPushButton*>(QStringLiteral("supportBrowser"))->click();
    return page;
}

const shots::Register loading{
    {"support-loading", "The support chat while its page loads", loadingView}};
const shots::Register failed{
    {"support-failed", "The support chat when neither the view nor the browser opens", failedView}};

}  // namespace
