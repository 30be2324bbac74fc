#include <gmock/gmock.h>

#include "support/await_task.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QUrl>

#include "app/diag/diag_log.h"
#include "app/l10n/loc.h"
#include "app/net/net_client.h"
#include "app/pages/main_shell.h"
#include "app/pages/support_page.h"
#include "app/panel/airport_session.h"
#include "app/prefs/store.h"
#include "app/services/support_bridge.h"
#include "app/ui/clipboard.h"
#include "app/ui/message_bar.h"
#include "app/ui/nav.h"
#include "fixtures/stand_in_chat.h"
#include "support/event_wait.h"
#include "support/fake_clock.h"
#include "support/scoped_prefs.h"

// Collects the addresses handed to QDesktopServices, which invokes the handler by slot name
// through the meta-object system. That is why this is a QObject with a slot called `open`, and why
// the generated .moc is included at the end.
class ChatUrlCatcher : public QObject {
    Q_OBJECT
  public slots:
    void open(const QUrl& url) { opened << url.toString(); }

  public:
    QStringList opened;
};

namespace {

// The browser engine needs these before the application object exists; tests run as root in a
// container, where its sandbox cannot start.
const bool kEngineReady = [] {
    // The constant exists for its side effect: initialising it at namespace scope sets the
    // variables before main() creates the application object.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    return true;
}();

// SetUp and TearDown both walk this list, so each scheme registered is also released. "foo" is
// here so that an unknown scheme leaving the view would be noticed.
const QStringList kCaught = {"http", "https", "file", "foo"};

QString commandText(const QJsonArray& command) {
    // Compact output gives each command a single spelling, such as ["do","chat:show"], so commands
    // can be compared as plain strings.
    return QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact));
}

class SupportPageTest : public testing::Test {
  public:
    void SetUp() override {
        DiagLog::resetForTest();
        // Clears a conversation reset still pending from an earlier test; it would add a command
        // to the first chat opened here.
        SupportBridge::resetDone();
        support_window_windows::setChatBaseForTest(chat.base());
        for (const QString& scheme : kCaught)
            QDesktopServices::setUrlHandler(scheme, &catcher, "open");
        window.resize(900, 640);
        window.show();
        // The spaces are deliberate: the tests expect website_id=site-1, so the page has to trim
        // the configured id.
        config.crispId = QStringLiteral(" site-1 ");
        config.appName = QStringLiteral("Halvenor");
    }
    void TearDown() override {
        // Pages go first, while the handlers are still installed, so a late fallback cannot reach
        // a real browser. findChildren() returns its own list, which makes deleting during the
        // loop valid.
        for (auto* state : window.findChildren<SupportPageWindowsState*>()) delete state;
        for (const QString& scheme : kCaught) QDesktopServices::unsetUrlHandler(scheme);
        support_window_windows::setChatBaseForTest(QString());
        SupportBridge::resetDone();
    }

    // Starts the entry coroutine without awaiting it and polls until a page is visible. Closed
    // pages still attached to the window are hidden and therefore skipped. On timeout it records a
    // failure and returns null; ASSERT_* cannot be used in a function that returns a value, so
    // callers check the result.
    SupportPageWindowsState* openChat() {
        spawn(SupportEntry::open(&window, config));
        SupportPageWindowsState* state = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (auto* s : window.findChildren<SupportPageWindowsState*>())
                    if (s->isVisible()) state = s;
                return state != nullptr;
            },
            kEventWaitMs));
        return state;
    }
    bool logged(const QString& text) const { return DiagLog::load().contains(text); }
    // Waits in real time, because the log line depends on the engine's progress and not on the
    // fake clock.
    bool waitLogged(const QString& text, int ms = 20000) const {
        return QTest::qWaitFor([&] { return logged(text); }, ms);
    }
    QStringList commandTexts(const QList<QJsonArray>& commands) const {
        QStringList out;
        for (const QJsonArray& c : commands) out << commandText(c);
        return out;
    }
    void runInPage(SupportPageWindowsState* state, const QString& script) {
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(state->view());
        state->view()->runScript(script);
    }
    // The user's click at a point of the page, as the engine gets it.
    void clickInPage(SupportPageWindowsState* state, QPoint at) {
        ASSERT_TRUE(state->view());
        QWidget* view = state->view()->widget();
        // A web view takes its input in an inner widget that it names as focus proxy. A click sent
        // to the outer widget may never reach the page.
        QTest::mouseClick(view->focusProxy() ? view->focusProxy() : view, Qt::LeftButton, {}, at);
    }
    // Places on the stand-in's page: its link button, the other origin's widget (a window, then a
    // "qvext:" navigation) and nothing.
    static constexpr QPoint kLinkButton{150, 50};
    static constexpr QPoint kWidgetWindow{75, 170};
    static constexpr QPoint kWidgetScheme{225, 170};
    // Has to remain a blank spot inside the 900 by 640 window: clicks here count as the user's
    // action without triggering anything on the page.
    static constexpr QPoint kNothing{600, 400};

    ScopedPrefs prefs;
    FakeClock clock{QDateTime(QDate(2025, 1, 9), QTime(12, 0), Qt::UTC)};
    // Declared after `clock`, so it is destroyed before the clock it refers to.
    ScopedFakeClock installed{clock};
    ChatUrlCatcher catcher;
    StandInChat chat;
    QWidget window;
    BrandConfig config;
};

// Without a stored session only client and brand are reported; with one, four account facts follow
// in a fixed order, which is why indices 2 and 5 below mean plan and expiry. An empty plan name
// and a zero expiry become fixed texts instead of blanks.
TEST_F(SupportPageTest, AccountFactsFollowTheStoredSession) {
    const SupportMeta bare = SupportEntry::meta(config);
    ASSERT_EQ(bare.size(), 2u);
    EXPECT_EQ(bare[0], std::make_pair(QStringLiteral("client"), net_client::kClientUserAgent));
    EXPECT_EQ(bare[1], std::make_pair(QStringLiteral("brand"), QStringLiteral("Halvenor")));

    AirportSession session;
    // 3 << 29 is 1,610,612,736 bytes, one and a half GiB, and comes out as "1.50 GB". The cast
    // comes before the shift so that it is done in 64 bits.
    session.used = qint64(3) << 29;  // 1.5 GiB
    session.total = qint64(10) << 30;
    session.expiredAt = 0;
    Store::saveSession(session.toJson());
    const SupportMeta full = SupportEntry::meta(config);
    const SupportMeta want = {{"client", net_client::kClientUserAgent},
                              {"brand", "Halvenor"},
                              {"plan", "无套餐"},
                              {"traffic_used", "1.50 GB"},
                              {"traffic_total", "10.00 GB"},
                              {"expire", "长期"}};
    EXPECT_EQ(full, want);

    session.planName = QStringLiteral("Pro");
    // Noon in local time keeps the expected date stable in whatever time zone the test runs.
    session.expiredAt = QDateTime(QDate(2026, 3, 4), QTime(12, 0)).toSecsSinceEpoch();
    Store::saveSession(session.toJson());
    EXPECT_EQ(SupportEntry::meta(config)[2].second, QStringLiteral("Pro"));
    EXPECT_EQ(SupportEntry::meta(config)[5].second, QStringLiteral("2026-03-04"));
}

TEST_F(SupportPageTest, ReadyChatDropsTheCoverAndGetsTheAccountAndTheGreeting) {
    // The plus sign exercises the encoding: the embed address needs %2B and %40, while the chat
    // commands carry the email unchanged. The nickname is the part before the @.
    Store::saveAuth(QStringLiteral("token"), QStringLiteral("ann+x@example.com"));
    // The trailing slashes check that joining the greeting path to this base still yields an
    // address the site recognises.
    config.crispGreetBase = chat.base() + QStringLiteral("//");
    SupportPageWindowsState* state = openChat();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->findChild<QWidget*>(QStringLiteral("supportCover"))->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->crispReady(); }, 30000));
    EXPECT_FALSE(state->loading());
    EXPECT_FALSE(state->findChild<QWidget*>(QStringLiteral("supportCover"))->isVisible());

    // The greeting is a separate request that may arrive after the chat reports ready, so it gets
    // a wait of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat.greetings().size() == 1; }, kEventWaitMs));
    EXPECT_EQ(chat.embedTargets(),
              QStringList{"/chat/embed/?website_id=site-1&user_email=ann%2Bx%40example.com"});
    // The comparison covers order as well as content: the account facts are sent before the chat
    // is shown and opened.
    EXPECT_EQ(
        commandTexts(chat.commands()),
        (QStringList{
            R"(["set","user:email",["ann+x@example.com"]])",
            R"(["set","user:nickname",["ann+x"]])",
            QStringLiteral(R"(["set","session:data",[[["client","%1"],["brand","Halvenor"]]]])")
                .arg(net_client::kClientUserAgent),
            R"(["do","chat:show"])",
            R"(["do","chat:open"])",
            R"(["config","hide:on:away",[false]])",
        }));
    EXPECT_EQ(chat.greetings().first(),
              (QJsonObject{{"website_id", "site-1"}, {"session_id", "session_stand_in"}}));
    // The ready timer is over: nothing falls back later.
    clock.advance(60000);
    EXPECT_TRUE(catcher.opened.isEmpty());
    EXPECT_TRUE(state->view());
}

TEST_F(SupportPageTest, AfterLogoutOnlyTheFirstChatResetsTheConversation) {
    spawn(SupportBridge::reset());
    // The reset runs as a coroutine, so its flag is awaited before the first chat opens; otherwise
    // that chat might start without it.
    ASSERT_TRUE(QTest::qWaitFor([] { return SupportBridge::shouldReset(); }, kEventWaitMs));
    for (bool first : {true, false}) {
        SupportPageWindowsState* state = openChat();
        ASSERT_TRUE(state);
        ASSERT_TRUE(QTest::qWaitFor([&] { return state->crispReady(); }, 30000));
        const QStringList sent = commandTexts(chat.commands());
        EXPECT_EQ(sent.contains(R"(["do","session:reset"])"), first);
        if (first) {
            // The reset must lead, so that the account facts sent after it belong to the new
            // conversation.
            EXPECT_EQ(sent.first(), R"(["do","session:reset"])");
        }
        EXPECT_FALSE(SupportBridge::shouldReset());
        // Closing and then processing events hides this page before the next round, where
        // openChat() accepts any visible one.
        state->close();
        QCoreApplication::processEvents();
        // Empties the site's record between rounds, since the first chat's reset would otherwise
        // be found again in the second.
        const_cast<QList<QJsonArray>&>(chat.commands()).clear();
    }
}

TEST_F(SupportPageTest, AnAgentsLinkOpensOutsideAndTheChatStays) {
    const QString link = QStringLiteral("http://127.0.0.1:9/agent-link");
    chat.setLinkTarget(link);
    SupportPageWindowsState* state = openChat();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->crispReady(); }, 30000));
    clickInPage(state, kLinkButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !catcher.opened.isEmpty(); }, kEventWaitMs));
    EXPECT_EQ(catcher.opened, QStringList{link});
    // Leaves time for a mistaken navigation inside the view to show up before the page is checked.
    QTest::qWait(300);
    EXPECT_TRUE(state->isVisible());
    EXPECT_TRUE(state->view());
    EXPECT_FALSE(state->webHidden());
    EXPECT_TRUE(state->view()->url().toString().startsWith(chat.base()));
}

// Each case reaches the fallback by a different route and must end the same way: one address
// opened and the page gone.
TEST_F(SupportPageTest, EachFallbackOpensTheBrowserOnce) {
    struct Case {
        const char* name;
        StandInChat::Mode mode;
        std::function<void(SupportPageTest&, SupportPageWindowsState*)> trigger;
    };
    const std::vector<Case> cases = {
        {"no page in 12 s", StandInChat::Mode::slowLoad,
         [](SupportPageTest& t, SupportPageWindowsState*) {
             // Waits for the site to receive the request, so that loading is under way before the
             // clock jumps past its limit.
             ASSERT_TRUE(
                 QTest::qWaitFor([&] { return !t.chat.embedTargets().isEmpty(); }, kEventWaitMs));
             t.clock.advance(SupportPageWindowsState::kLoadMs);
         }},
        {"load error", StandInChat::Mode::loadError,
         [](SupportPageTest&, SupportPageWindowsState*) {}},
        {"no chat 15 s after the page", StandInChat::Mode::neverReady,
         [](SupportPageTest& t, SupportPageWindowsState*) {
             // The log line marks the scripts as injected. Advancing the clock sooner could run
             // into the 12 s load limit and test the wrong timeout.
             ASSERT_TRUE(t.waitLogged(QStringLiteral("资料与迎宾脚本已注入")));
             t.clock.advance(SupportPageWindowsState::kReadyMs);
         }},
        {"the page says the chat failed", StandInChat::Mode::neverReady,
         [](SupportPageTest& t, SupportPageWindowsState* state) {
             ASSERT_TRUE(t.waitLogged(QStringLiteral("资料与迎宾脚本已注入")));
             // Calls the message handler directly, standing in for the page's own script reporting
             // that the chat could not start.
             state->onScriptMessage(QStringLiteral("crispReady"), QStringLiteral("false"));
         }},
        {"the top bar's button", StandInChat::Mode::ready,
         [](SupportPageTest&, SupportPageWindowsState* state) {
             state->findChild<QPushButton*>(QStringLiteral("supportBrowser"))->click();
         }},
    };
    const QString address = support_window_windows::hostedChatUrl({}, config.crispId);
    for (const Case& c : cases) {
        // Two cases wait for the same log line. Without this reset the second would find the first
        // one's line and go on before its own page had loaded.
        DiagLog::resetForTest();
        catcher.opened.clear();
        chat.setMode(c.mode);
        SupportPageWindowsState* state = openChat();
        ASSERT_TRUE(state) << c.name;
        // The page deletes itself after falling back, so only a guarded pointer may be used once
        // the trigger has run.
        QPointer<SupportPageWindowsState> alive(state);
        c.trigger(*this, state);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !catcher.opened.isEmpty(); }, kEventWaitMs))
            << c.name;
        // A second trigger and the timers that are left change nothing.
        if (alive) alive->fallbackToBrowser(QStringLiteral("again"));
        // One minute is longer than both the 12 s and the 15 s limit, so a timer left running
        // would fire here and add a second address.
        clock.advance(60000);
        QTest::qWait(200);
        EXPECT_EQ(catcher.opened, QStringList{address}) << c.name;
        EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, kEventWaitMs))
            << c.name << ": page closed";
    }
}

TEST_F(SupportPageTest, AFailingBrowserShowsTheAddressAndRetries) {
    QDesktopServices::unsetUrlHandler("http");
    // An unreachable chat base: no system browser takes a refused scheme.
    support_window_windows::setChatBaseForTest(QStringLiteral("qvx://127.0.0.1"));
    SupportPageWindowsState* state = openChat();
    ASSERT_TRUE(state);
    state->findChild<QPushButton*>(QStringLiteral("supportBrowser"))->click();
    // Read immediately after the click: a refused address is reported at once and replaces the
    // view with the failure panel.
    ASSERT_TRUE(state->failedUrl().has_value());
    EXPECT_TRUE(state->webHidden());
    EXPECT_FALSE(state->view());
    EXPECT_TRUE(state->findChild<QWidget*>(QStringLiteral("supportFailure"))->isVisible());
    EXPECT_FALSE(state->findChild<QWidget*>(QStringLiteral("supportCover"))->isVisible());
    auto* address = state->findChild<QTextEdit*>(QStringLiteral("supportFailedUrl"));
    EXPECT_EQ(address->toPlainText(), *state->failedUrl());

    // "Copied" only when the clipboard took the address; else it is left selected.
    auto* copy = state->findChild<QPushButton*>(QStringLiteral("supportCopy"));
    // Known foreign text goes in first; if the clipboard still holds it afterwards, the write did
    // not happen.
    QGuiApplication::clipboard()->setText(QStringLiteral("another program's text"));
    // A writer that does nothing imitates a clipboard that refuses the text. The page has to
    // notice by itself, since no error is returned.
    clipboard::setWriterForTest([](const QString&) {});
    copy->click();
    clipboard::setWriterForTest(nullptr);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "another program's text");
    EXPECT_EQ(message_bar::currentText(state), loc::L().homeDiagCopyFailed());
    // The address stays selected so that the user can still copy it by hand.
    EXPECT_EQ(address->textCursor().selectedText(), *state->failedUrl());
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), *state->failedUrl());
    EXPECT_EQ(message_bar::currentText(state), QStringLiteral("网址已复制"));

    // The retry goes to the browser only; the view does not come back.
    support_window_windows::setChatBaseForTest(chat.base());
    // The handler comes back before the retry, so this second attempt succeeds and the page
    // closes.
    QDesktopServices::setUrlHandler("http", &catcher, "open");
    QPointer<SupportPageWindowsState> alive(state);
    state->findChild<QPushButton*>(QStringLiteral("supportRetry"))->click();
    EXPECT_TRUE(logged(QStringLiteral("退回系统浏览器(用户重试)")));
    EXPECT_EQ(catcher.opened,
              QStringList{support_window_windows::hostedChatUrl({}, config.crispId)});
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, kEventWaitMs));
}

TEST_F(SupportPageTest, ARedirectElsewhereGetsNoScriptAndNoFacts) {
    Store::saveAuth(QStringLiteral("token"), QStringLiteral("ann@example.com"));
    chat.setMode(StandInChat::Mode::redirectAway);
    SupportPageWindowsState* state = openChat();
    ASSERT_TRUE(state);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Both conditions are needed: the address shows that the redirect was followed, the
            // title that the other page got as far as setting it.
            return state->view()->url().toString().startsWith(chat.awayBase()) &&
                   state->view()->title() == QLatin1String("chat");
        },
        kEventWaitMs));
    // Long enough for an injected script to find `$crisp` several times over.
    QTest::qWait(1500);
    // Neither origin may have received commands; facts sent before the redirect would be as wrong
    // as facts sent after it.
    EXPECT_TRUE(chat.awayCommands().isEmpty());
    EXPECT_TRUE(chat.commands().isEmpty());
    EXPECT_FALSE(state->crispReady());
    // The fake clock has not moved, so no timeout has ended the load and the page is still
    // waiting.
    EXPECT_TRUE(state->loading());
}

TEST_F(SupportPageTest, OnlyWebAndChatLinksLeaveTheView) {
    SupportPageWindowsState* state = openChat();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->crispReady(); }, 30000));
    // Each right after a click, which would let a "qvext:" link out.
    for (const char* target :
         {"file:///etc/hostname", "foo:bar", "qvext:", "qvext:file:///etc/hostname"}) {
        // Renews the user's action before each target, so a refusal can be due only to the target
        // and not to a missing click.
        clickInPage(state, kNothing);
        runInPage(state, QStringLiteral("window.location.href = '%1';").arg(target));
        // Nothing signals a blocked navigation, so the absence of an opening is judged after a
        // fixed wait.
        QTest::qWait(500);
        EXPECT_TRUE(catcher.opened.isEmpty()) << target;
        EXPECT_TRUE(state->view()->url().toString().startsWith(chat.base())) << target;
    }
    clickInPage(state, kNothing);
    runInPage(state, QStringLiteral("window.location.href = 'qvext:https://127.0.0.1:9/doc';"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !catcher.opened.isEmpty(); }, kEventWaitMs));
    // The "qvext:" prefix is removed, and only the web address behind it is handed on.
    EXPECT_EQ(catcher.opened, QStringList{"https://127.0.0.1:9/doc"});
}

// A widget or an advertisement inside the chat, or the page on its own, must not send the user's
// browser anywhere: only the chat itself, right after the user's click in it, and once per click.
TEST_F(SupportPageTest, OnlyTheChatItselfOpensTheBrowserAndOnlyForAClick) {
    const QString link = QStringLiteral("http://127.0.0.1:9/agent-link");
    chat.setLinkTarget(link);
    SupportPageWindowsState* state = openChat();
    // Also waits for the embedded widget, because the clicks at its two places would otherwise
    // land on an empty area.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return state->crispReady() && chat.widgetsShown() > 0; }, 30000));
    auto nothingOpens = [&](const char* what) {
        QTest::qWait(300);
        EXPECT_TRUE(catcher.opened.isEmpty()) << what;
        EXPECT_TRUE(state->view()->url().toString().startsWith(chat.base())) << what;
    };
    // The three attempts without a click must precede the clicks below, as an earlier click in the
    // chat would permit one of them.
    runInPage(state, QStringLiteral("openLink()"));
    nothingOpens("a window of the page's own accord");
    runInPage(state, QStringLiteral("location.href = 'qvext:%1'").arg(link));
    nothingOpens("a link of the page's own accord");
    runInPage(state, QStringLiteral("location.href = '%1'").arg(link));
    nothingOpens("the page leaving of its own accord");
    // This is a real click in the view, but it lands in another origin's frame and so must not
    // count as one in the chat.
    clickInPage(state, kWidgetWindow);
    nothingOpens("a window of the widget, clicked");
    clickInPage(state, kWidgetScheme);
    nothingOpens("a link of the widget, clicked");

    clickInPage(state, kLinkButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !catcher.opened.isEmpty(); }, kEventWaitMs));
    EXPECT_EQ(catcher.opened, QStringList{link});
    // The click on the link button was used up by the opening it caused, so a script calling the
    // same function straight afterwards gets nothing.
    runInPage(state, QStringLiteral("openLink()"));
    QTest::qWait(500);
    EXPECT_EQ(catcher.opened.size(), 1) << "one click, one opening";
    clickInPage(state, kNothing);
    // Moves the fake clock one millisecond past the limit, so the fresh click in the blank spot
    // has just expired.
    clock.advance(SupportPageWindowsState::kUserActionMs + 1);
    runInPage(state, QStringLiteral("openLink()"));
    QTest::qWait(500);
    EXPECT_EQ(catcher.opened.size(), 1) << "a click long ago";
}

TEST_F(SupportPageTest, TheSignInLinkAndTheRailOpenTheChatOnlyForABrandWithSupport) {
    BrandConfig none = config;
    none.crispId.clear();
    EXPECT_FALSE(SupportEntry::visible(none));
    // A brand without a support id gets no link at all, so callers must be ready for null.
    EXPECT_EQ(SupportTextLink(none, &window), nullptr);

    auto* link = qobject_cast<QPushButton*>(SupportTextLink(config, &window));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->text(), loc::L().meSupportLoginTrouble());
    link->show();
    link->click();
    // The page opened here is a child of the fixture's window, and TearDown deletes it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.findChild<SupportPageWindowsState*>(); },
                                kEventWaitMs));

    Store::saveAuth(QStringLiteral("token"), QStringLiteral("ann@example.com"));
    for (const BrandConfig& brand : {none, config}) {
        MainShell shell(brand, [] {});
        shell.resize(1000, 700);
        shell.show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(shell.sideNav());
        NavTile* entry = shell.sideNav()->supportTile();
        // The tile must exist exactly when the brand has support: absent for the first brand,
        // present for the second.
        ASSERT_EQ(entry != nullptr, SupportEntry::visible(brand));
        if (!entry) continue;
        QTest::mouseClick(entry, Qt::LeftButton);
        // This page hangs below the shell, not the fixture's window, and goes away with the shell
        // when the iteration ends.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shell.findChild<SupportPageWindowsState*>(); },
                                    kEventWaitMs));
    }
}

}  // namespace

#include "support_page_test.moc"
