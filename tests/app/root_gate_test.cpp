#include <gmock/gmock.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include "app/l10n/loc.h"
#include "app/net/airport_gateway.h"
#include "app/pages/login_screen.h"
#include "app/prefs/pref_store.h"
#include "app/prefs/secure_box.h"
#include "app/prefs/store.h"
#include "app/root_gate.h"
#include "app/services/vpn_controller.h"
#include "app/ui/glass_busy.h"
#include "app/ui/glass_route.h"
#include "fixtures/stand_in_panel.h"
#include "support/event_wait.h"
#include "support/fake_clock.h"
#include "support/scoped_prefs.h"
#include "support/scripted_runner.h"

namespace {

// A signed-in shell loads its lines through the panel gateway, which may open its browser
// fallback: the engine needs these before the application object exists, and tests run as root
// in a container, where its sandbox cannot start.
const bool kEngineReady = [] {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    return true;
}();

// The routes that stand for the shell and the home screen own a started controller; the sign-in
// route has none.
TEST(RootGate, TheShellAndHomeRoutesOwnAStartedController) {
    struct Case {
        const char* name;
        bool panel;
        bool signedIn;
        RootGate::Stage stage;
        bool controller;
    } cases[] = {
        {"manual mode", false, false, RootGate::Stage::home, true},
        {"panel mode, signed in", true, true, RootGate::Stage::shell, true},
        {"panel mode, signed out", true, false, RootGate::Stage::signIn, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedPrefs prefs;
        FakeClock clock;
        ScopedFakeClock installed(clock);
        if (c.signedIn) Store::saveAuth("token", "a@example.org");
        BrandConfig config;
        if (c.panel) config.apiBaseUrls = {QStringLiteral("http://127.0.0.1:9")};
        auto gate = std::make_unique<RootGate>(config);
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate->stage() == c.stage; }, 5000));
        const char* screen = c.stage == RootGate::Stage::home    ? "homePage"
                             : c.stage == RootGate::Stage::shell ? "mainShell"
                                                                 : "loginScreen";
        EXPECT_TRUE(gate->findChild<QWidget*>(QString::fromLatin1(screen))) << screen;
        QPointer<VpnController> controller = gate->controller();
        EXPECT_EQ(controller != nullptr, c.controller);
        if (!controller) continue;
        EXPECT_EQ(controller->airportMode(), c.panel);
        clock.advance(1000);
        EXPECT_TRUE(QTest::qWaitFor([&] { return controller->lastTickAt().has_value(); }, 5000))
            << "started: it ticks";
        gate.reset();
        EXPECT_TRUE(controller.isNull()) << "gone with its screen";
    }
}

// A stored sign-in that no longer opens (another key, user or computer) leads to the sign-in
// screen, which says why once: the next start finds nothing stored and says nothing.
TEST(RootGate, AStoredSignInThatDoesNotOpenIsSaidOnceOnTheSignInScreen) {
    struct Case {
        const char* name;
        QString storedToken;
        bool said;
    } cases[] = {
        {"nothing stored", "", false},
        {"sealed for someone else", QString(SecureBox::kMarker) + "AAAAAAAAAAAAAAAAAAAAAAAA", true},
        {"sealed, not Base64", QString(SecureBox::kMarker) + "not base64!", true},
    };
    BrandConfig config;
    config.apiBaseUrls = {QStringLiteral("http://127.0.0.1:9")};
    auto errorShown = [&] {
        auto gate = std::make_unique<RootGate>(config);
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return gate->stage() == RootGate::Stage::signIn; }, 5000));
        auto* screen = gate->findChild<LoginScreen*>();
        return screen ? screen->error() : QStringLiteral("(no screen)");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedPrefs prefs;
        if (!c.storedToken.isEmpty()) {
            Store::setString("airport_token", c.storedToken);
            Store::setString("airport_email", c.storedToken);
            Store::setString("airport_session", c.storedToken);
        }
        EXPECT_EQ(errorShown(), c.said ? loc::L().authSavedSignInUnreadable() : QString());
        EXPECT_FALSE(PrefStore::instance().contains("airport_token"));
        EXPECT_FALSE(PrefStore::instance().contains("airport_session"));
        prefs.reopen();
        EXPECT_EQ(errorShown(), QString()) << "once";
    }
}

// Signed out, the gate shows the sign-in screen; a sign-in there swaps it for the shell, which
// owns a new controller, and the web fallback stays mounted underneath.
TEST(RootGate, ASignInOnItsScreenOpensTheShell) {
    ScopedPrefs prefs;
    FakeClock clock;
    ScopedFakeClock installed(clock);
    StandInPanel panel;
    // Not reset: requests of earlier cases may still run on it.
    AirportGateway::instance().setBases(panel.baseUrls());
    BrandConfig config;
    config.apiBaseUrls = panel.baseUrls();
    auto gate = std::make_unique<RootGate>(config);
    gate->resize(420, 820);
    gate->QWidget::show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->stage() == RootGate::Stage::signIn; }, 5000));
    QPointer<LoginScreen> screen = gate->findChild<LoginScreen*>();
    ASSERT_TRUE(screen);
    EXPECT_EQ(gate->controller(), nullptr);
    EXPECT_TRUE(gate->listensForWebFallback());

    screen->findChild<QLineEdit*>("loginEmail")->setText(panel.email());
    screen->findChild<QLineEdit*>("loginPassword")->setText(panel.password());
    QTest::mouseClick(screen->findChild<QAbstractButton*>("loginButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->stage() == RootGate::Stage::shell; }, 10000));
    EXPECT_EQ(Store::getToken(), panel.authToken());
    EXPECT_NE(gate->controller(), nullptr);
    EXPECT_TRUE(gate->listensForWebFallback());
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen.isNull(); }, kEventWaitMs))
        << "the screen goes";
}

// The dialogs open over `window`, bottom first, by object name.
std::string openDialogs(const QWidget* window) {
    QStringList names;
    for (const auto& route : glass::openRoutes(window)) {
        for (QWidget* w : route->barrier()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (w->objectName().endsWith(QLatin1String("Dialog"))) names << w->objectName();
        }
    }
    return names.join(QLatin1Char(' ')).toStdString();
}

// A stored token the panel no longer accepts (a password change, a token reset on the website):
// the shell says the session ended in the panel's own words, the user's Connect tap made while
// the panel was asked stacks no "no servers" dialog over it, and its one action signs out to the
// sign-in screen.
TEST(RootGate, ATokenThePanelRefusesEndsTheSessionAndLeadsToSignIn) {
    ScopedPrefs prefs;
    FakeClock clock;
    ScopedFakeClock installed(clock);
    ScriptedRunner runner;
    runner.answerAllDown();
    StandInPanel panel;
    AirportGateway::instance().setBases(panel.baseUrls());
    const QString subscribe = QStringLiteral("/api/v1/user/getSubscribe");
    // The shell's first calls wait, so that the user taps Connect before the panel answered.
    StandInPanel::Script held;
    held.hold = true;
    for (const QString& path : {subscribe, QStringLiteral("/api/v1/user/notice/fetch")})
        panel.script(path, held);
    Store::saveAuth("auth-before-the-reset", panel.email());
    BrandConfig config;
    config.apiBaseUrls = panel.baseUrls();
    auto gate = std::make_unique<RootGate>(config);
    gate->resize(420, 820);
    gate->QWidget::show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->stage() == RootGate::Stage::shell; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.requestCount(subscribe) > 0; }, kEventWaitMs));
    auto* connect = gate->findChild<QAbstractButton*>("connectButton");
    ASSERT_TRUE(connect);
    QTest::mouseClick(connect, Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return openDialogs(gate.get()) == "homeBusyDialog"; }, kEventWaitMs));

    panel.clearScripts();
    panel.releaseHeld();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return openDialogs(gate.get()).find("homeBusyDialog") == std::string::npos; },
        kEventWaitMs));
    EXPECT_EQ(openDialogs(gate.get()), "sessionEndedDialog");
    const auto routes = glass::openRoutes(gate.get());
    ASSERT_FALSE(routes.empty());
    QWidget* dialog = routes.back()->barrier()->findChild<QWidget*>("sessionEndedDialog");
    ASSERT_TRUE(dialog);
    auto* message = dialog->findChild<QLabel*>("sessionEndedMessage");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text().toStdString(), "未登录或登陆已过期");
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_FALSE(routes.back()->barrierDismissible());

    auto* signIn = dialog->findChild<QAbstractButton*>("sessionEndedSignIn");
    ASSERT_TRUE(signIn);
    QTest::mouseClick(signIn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->stage() == RootGate::Stage::signIn; }, 10000));
    EXPECT_TRUE(Store::getToken().isEmpty());
    EXPECT_TRUE(Store::getEmail().isEmpty());
    EXPECT_EQ(openDialogs(gate.get()), "");
}

// Child side of the mark's cases: builds the gate, paints it before and after the token is read,
// notes each step on standard error and ends without the exit handlers.
[[noreturn]] void paintGateAndExit(bool asked, bool panel, RootGate::Stage stage) {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    if (asked) {
        qputenv("HALVENOR_FIRST_FRAME_LOG", "1");
    } else {
        qunsetenv("HALVENOR_FIRST_FRAME_LOG");
    }
    // Preferences in memory only: nothing of this process's would remove a file.
    PrefStore::replaceInstance(std::make_unique<PrefStore>(QString()));
    FakeClock clock;
    ScopedFakeClock installed(clock);
    BrandConfig config;
    if (panel) config.apiBaseUrls = {QStringLiteral("http://127.0.0.1:9")};
    auto* gate = new RootGate(config);
    gate->resize(420, 820);
    gate->grab();  // the spinner, in panel mode
    std::fputs("constructed\n", stderr);
    if (!QTest::qWaitFor([&] { return gate->stage() == stage; }, 5000)) _exit(3);
    gate->QWidget::show();
    if (!QTest::qWaitForWindowExposed(gate)) _exit(4);
    gate->grab();
    gate->repaint();
    std::fputs("settled\n", stderr);
    std::fflush(stderr);
    _exit(0);
}

// The start benchmark's mark comes once, at the first paint of the screen with content (never
// the spinner's while the token is read), and only when the environment asks for it.
TEST(RootGate, MarksTheFirstFrameWithContentOnceWhenAsked) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        bool asked;
        bool panel;
        RootGate::Stage stage;
        const char* stderrText;
    } cases[] = {
        {"sign-in screen after the spinner", true, true, RootGate::Stage::signIn,
         "constructed\nfirst frame [0-9]+ ns\nsettled\n$"},
        {"home screen at once", true, false, RootGate::Stage::home,
         "first frame [0-9]+ ns\nconstructed\nsettled\n$"},
        {"not asked", false, true, RootGate::Stage::signIn, "constructed\nsettled\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(paintGateAndExit(c.asked, c.panel, c.stage), testing::ExitedWithCode(0),
                    c.stderrText);
    }
}

}  // namespace
