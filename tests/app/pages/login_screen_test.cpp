// The sign-in screen on the real road: the app's gateway against the stand-in panel on loopback,
// the app's time a fake clock.

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

#include "app/l10n/loc.h"
#include "app/pages/login_screen.h"
#include "app/panel/account_api.h"
#include "fixtures/http_fixture.h"
#include "support/event_wait.h"
#include "support/full_disk.h"
#include "support/scoped_env.h"
#include "support/scoped_prefs.h"
#include "support/temp_dir.h"
#include "tests/app/panel/panel_fixture.h"

namespace {

const QString kLogin = QString::fromLatin1(login_screen::kLoginPath);
const QString kSubscribe = QString::fromLatin1(login_screen::kSubscribePath);
const QString kGuest = QStringLiteral("/api/v1/guest/comm/config");

// The type defaults to JSON; rows whose body is plain text or HTML pass their own, so that body
// and header agree as they would from a real server.
StandInPanel::Script answerWith(int status, const QByteArray& body,
                                const QByteArray& type = "application/json") {
    StandInPanel::Script script;
    script.status = status;
    script.body = body;
    script.contentType = type;
    return script;
}

// The panel still counts such a request, so a test can wait for it to arrive; after that only the
// app clock can end the attempt.
StandInPanel::Script hanging() {
    StandInPanel::Script script;
    script.hang = true;
    return script;
}

// Holds the screen under test and counts in loggedIn how often its signed-in callback ran.
// GoogleTest builds a new fixture for each test, so the count starts at 0, but a test that signs
// in once per case in a loop must set it back itself.
class LoginScreenTest : public panel_test::PanelTest {
  public:
    // The stored sign-in, the last guest settings and the current language are shared by the whole
    // process, so they are set to a known state here. English is chosen because many expectations
    // compare literal English text.
    void SetUp() override {
        PanelTest::SetUp();
        Store::clearAuth();
        GuestConfig::last().reset();
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("en")));
    }
    // The screen goes first, while the clock, the gateway and the panel it uses are still there.
    void TearDown() override {
        screen.reset();
        GuestConfig::last().reset();
        // Abandoned gateway attempts run out before the gateway goes.
        clock.advance(10 * net_client::kAttemptCapMs);
        // The language outlives the fixture: without this line, later tests in the same process
        // would run in English.
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("zh")));
        PanelTest::TearDown();
    }

    // May be called repeatedly in one test. The new screen is built before the assignment deletes
    // the old one, so each call gives a fresh form, and widget pointers taken from the earlier
    // screen are dead afterwards. loggedIn carries on across screens.
    void open(LoginScreen::Links links = {}) {
        BrandConfig config;
        config.apiBaseUrls = panel.baseUrls();
        screen = std::make_unique<LoginScreen>(
            config, [this] { ++loggedIn; }, std::move(links));
        screen->resize(420, 820);
        screen->show();
    }
    // These lookups go by object name on every call, so they stay right after open() has replaced
    // the screen. A renamed widget gives null, which the helpers below would dereference.
    QLineEdit* email() const { return screen->findChild<QLineEdit*>("loginEmail"); }
    QLineEdit* password() const { return screen->findChild<QLineEdit*>("loginPassword"); }
    QAbstractButton* button() const { return screen->findChild<QAbstractButton*>("loginButton"); }
    QLabel* errorLabel() const { return screen->findChild<QLabel*>("loginError"); }

    void fill(const QString& mail, const QString& pass) {
        email()->setText(mail);
        password()->setText(pass);
    }
    void pressEnter() { QTest::keyClick(password(), Qt::Key_Return); }
    // Signs in with the button and waits until the screen is idle again.
    bool signIn(const QString& mail, const QString& pass) {
        fill(mail, pass);
        QTest::mouseClick(button(), Qt::LeftButton);
        // Waits up to 10 s of real time and leaves the app clock alone, so a sign-in that only an
        // app timeout can end returns false here; such tests click the button and use
        // advanceUntilIdle(). True means idle, not signed in: refused sign-ins return true as
        // well.
        return QTest::qWaitFor([&] { return !screen->busy(); }, 10000);
    }
    // Moves the app clock in steps until the screen is idle; how far it moved.
    int64_t advanceUntilIdle(int64_t maxMs = 120000) {
        const int64_t started = clock.monotonicMs();
        while (screen->busy() && clock.monotonicMs() - started < maxMs) {
            // Lets answers and due timers be handled before the next jump. The second busy() check
            // then avoids a step after the screen has become idle, so the result is exact: a cap
            // of 75,000 ms is reached after 750 steps of 100 and returned as 75000. The loop also
            // stops at maxMs with the screen still busy, so callers must check the result.
            QTest::qWait(2);
            if (screen->busy()) clock.advance(100);
        }
        return clock.monotonicMs() - started;
    }
    // Compares the screen's state and the label separately, so an error that is set but hidden, or
    // a label left with older text, fails.
    bool shown(const QString& error) const {
        return screen->error() == error && errorLabel()->isVisible() &&
               errorLabel()->text() == error;
    }

    const AppLoc& l() const { return loc::L(); }

    std::unique_ptr<LoginScreen> screen;
    int loggedIn = 0;
};

TEST_F(LoginScreenTest, AGoodSignInStoresTokenEmailAndPlanThenReportsOnce) {
    open();
    // The blanks are there to be trimmed: both the stored e-mail and the form value the panel
    // received must equal panel.email() without them.
    ASSERT_TRUE(signIn("  " + panel.email() + " ", panel.password()));
    EXPECT_EQ(loggedIn, 1);
    EXPECT_EQ(Store::getToken(), panel.authToken()) << "auth_data, not the subscription token";
    EXPECT_EQ(Store::getEmail(), panel.email()) << "trimmed before it is stored";
    ASSERT_TRUE(Store::getSession().has_value());
    EXPECT_EQ(Store::getSession()->value("subscribeUrl").toString(), panel.subscribeUrl());
    ASSERT_EQ(panel.requestsTo(kLogin).size(), 1);
    EXPECT_EQ(panel.requestsTo(kLogin).first().formValue("email"), panel.email());
    ASSERT_EQ(panel.requestsTo(kSubscribe).size(), 1);
    EXPECT_EQ(panel.requestsTo(kSubscribe).first().authorization, panel.authToken())
        << "the bare token, no scheme word";
    EXPECT_TRUE(screen->error().isEmpty());
    EXPECT_FALSE(errorLabel()->isVisible());
}

// Answers without a token: the panel's words as they came, else the fallback, and nothing stored.
TEST_F(LoginScreenTest, AnAnswerWithoutATokenShowsWhyAndStoresNothing) {
    struct Case {
        const char* name;
        std::optional<StandInPanel::Script> script;
        QString shown;  // empty: the login-failed text with the status below
        int status = 0;
    } cases[] = {
        {"wrong password", std::nullopt, "邮箱或密码错误"},
        {"msg only", answerWith(429, R"({"msg":"Too many attempts"})"), "Too many attempts"},
        {"message with a tag", answerWith(400, R"({"message":"<b>Banned</b> account"})"),
         "<b>Banned</b> account"},
        {"challenge page",
         answerWith(503, "<!DOCTYPE html><html><title>Just a moment...</title></html>",
                    "text/html"),
         "The provider blocked the request. Try again in a moment."},
        {"not JSON", answerWith(502, "Bad Gateway", "text/plain"), {}, 502},
        {"empty auth_data beside a token",
         answerWith(200, R"({"data":{"auth_data":"","token":"T1"}})"),
         {},
         200},
        {"data not an object", answerWith(200, R"({"data":"T1"})"), {}, 200},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel.clearScripts();
        if (c.script) panel.script(kLogin, *c.script);
        ASSERT_TRUE(signIn(panel.email(), c.script ? panel.password() : "wrong-pass"));
        QString expected = c.shown;
        if (expected.isEmpty()) {
            // Built after the sign-in because lastDiag() describes what the gateway has just done.
            // As both sides of the comparison use the same text function, the prefix is also
            // checked literally: for the 502 row it is "Login failed (HTTP502)" and a line break.
            expected = l().authErrLoginFailed(c.status, AirportGateway::instance().lastDiag());
            EXPECT_TRUE(
                expected.startsWith(QStringLiteral("Login failed (HTTP%1)\n").arg(c.status)))
                << expected.toStdString();
        }
        EXPECT_TRUE(shown(expected)) << screen->error().toStdString();
        // The panel's words are foreign text. With Qt's automatic format, "<b>Banned</b> account"
        // would be rendered as bold type instead of being shown as it came.
        EXPECT_EQ(errorLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(loggedIn, 0);
        EXPECT_TRUE(Store::getToken().isEmpty());
        // Zero over the whole loop: the plan snapshot is asked for only once a token is held.
        EXPECT_EQ(panel.requestCount(kSubscribe), 0);
    }
}

// The panel gave a token, but it cannot be kept here (no sealing key can be read or made, or the
// disk is full): the form says so and the shell is not entered, where it would find no token for
// any call, or lose it at the next start.
TEST_F(LoginScreenTest, ATokenThatCannotBeStoredIsAnErrorOnTheForm) {
    // Run once for each way storing can fail. It opens the screen itself, so the storage is
    // already broken when the form is built. An ASSERT in here leaves only the lambda, and the
    // test goes on after the call.
    auto expectNotKept = [&] {
        open();
        ASSERT_TRUE(signIn(panel.email(), panel.password()));
        EXPECT_TRUE(shown(l().authErrSignInNotSaved())) << screen->error().toStdString();
        EXPECT_EQ(loggedIn, 0);
        EXPECT_EQ(Store::getToken(), "");
        EXPECT_EQ(panel.requestCount(kSubscribe), 0);
    };
    {
        SCOPED_TRACE("no key");
        TempDir config;
        {
            // An ordinary file stands where the configuration folder should be. Nothing can be
            // opened or created beneath a file, not even by root, whom mere permissions would not
            // stop.
            QFile file(QString::fromStdU16String(config.u16()) + "/not-a-folder");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        ScopedEnv noKey(u"XDG_CONFIG_HOME", (config.path() / "not-a-folder").u16string());
        expectNotKept();
    }
    {
        SCOPED_TRACE("full disk");
        FullDisk disk;
        // The "no key" half has already run by this point; only the disk half is skipped, though
        // the test as a whole is then reported as skipped.
        if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
        const QString path = QString::fromStdString((disk.path() / "preferences.json").string());
        PrefsAt onDisk(path);
        // Filled only after the preferences are in place on the small disk, so that it is the
        // sign-in's own write that finds no room.
        disk.fill();
        expectNotKept();
        // Space is freed before reopening, so the empty token read next reflects what reached the
        // file and not a disk that is still full.
        disk.empty();
        onDisk.reopen();
        EXPECT_EQ(Store::getToken(), "") << "nor at the next start";
    }
}

// With no auth_data in the answer, the token field is used. The number must become all its digits:
// Qt's default formatting of a double keeps six significant ones and would give "2.02501e+07",
// which the panel would not know.
TEST_F(LoginScreenTest, ANumericTokenSignsInAsText) {
    panel.script(kLogin, answerWith(200, R"({"data":{"token":20250109}})"));
    open();
    ASSERT_TRUE(signIn(panel.email(), "any"));
    EXPECT_EQ(loggedIn, 1);
    EXPECT_EQ(Store::getToken(), "20250109");
}

TEST_F(LoginScreenTest, AnUnreachablePanelShowsStatusZeroAndTheGatewaysDiagnostic) {
    StandInPanel::Script drop;
    drop.drop = true;
    panel.script(kLogin, drop);
    open();
    ASSERT_TRUE(signIn(panel.email(), panel.password()));
    const QString diag = AirportGateway::instance().lastDiag();
    EXPECT_FALSE(diag.isEmpty());
    // No HTTP answer came, so the status is 0, and the gateway's diagnostic follows on the next
    // line.
    EXPECT_EQ(screen->error(), "Login failed (HTTP0)\n" + diag);
}

TEST_F(LoginScreenTest, ASignInWithoutAnAnswerGivesUpAfterSeventyFiveSeconds) {
    // Three mirrors that take the request and never answer: the gateway alone would go on
    // for longer than the cap.
    StandInPanel mirrors(3);
    mirrors.script(kLogin, hanging());
    // open() still names the fixture's panel in its config; it is setBases() that sends the
    // sign-in to the mirrors, as the wait on their request count confirms.
    restartGateway();
    AirportGateway::instance().setBases(mirrors.baseUrls());
    open();
    fill(mirrors.email(), mirrors.password());
    QTest::mouseClick(button(), Qt::LeftButton);
    ASSERT_TRUE(screen->busy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return mirrors.requestCount(kLogin) > 0; }, kEventWaitMs));
    // Exact equality holds because the app clock has not moved since the click and
    // advanceUntilIdle() adds no step once the screen is idle.
    EXPECT_EQ(advanceUntilIdle(), login_screen::kLoginCapMs);
    EXPECT_EQ(screen->error(),
              "Your network is slow or unreachable, so login didn't finish.\n"
              "Wait a moment, then tap Log in again.");
    EXPECT_EQ(loggedIn, 0);
    EXPECT_TRUE(Store::getToken().isEmpty());
}

TEST_F(LoginScreenTest, FormValuesReachThePanelExactlyAsTyped) {
    // Each of these characters means something in a form body. Unescaped, "+" would be read as a
    // blank, "&" would start another field and "%rd" would look like a broken escape.
    const QString typed = QStringLiteral(" p+a&s=s w%rd+ ");
    panel.setPassword(typed);
    open();
    ASSERT_TRUE(signIn(panel.email(), typed));
    EXPECT_EQ(loggedIn, 1) << "the panel read the very password, blanks at the ends kept";
    EXPECT_EQ(panel.requestsTo(kLogin).last().formValue("password"), typed);

    // A fresh form for the e-mail, which loses the blanks at its ends but keeps the one inside.
    // The password "x" is wrong, so this sign-in is refused; only the request it sent matters.
    open();
    ASSERT_TRUE(signIn(" a+b&c=d e@example.org ", "x"));
    EXPECT_EQ(panel.requestsTo(kLogin).last().formValue("email"), "a+b&c=d e@example.org");
    // A blank is sent as "+" and a real plus as "%2B", so the panel can tell them apart.
    EXPECT_EQ(login_screen::formBody("a b+c", "&="), "email=a+b%2Bc&password=%26%3D");
}

TEST_F(LoginScreenTest, EmptyFieldsAreRefusedWithoutARequest) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "secret"}, {"   ", "secret"}, {"user@example.org", ""}};
    open();
    for (const auto& [mail, pass] : cases) {
        SCOPED_TRACE(std::string(mail) + "/" + pass);
        fill(mail, pass);
        pressEnter();
        EXPECT_TRUE(shown("Enter your email and password"));
        EXPECT_FALSE(screen->busy());
    }
    // Gives a request sent by mistake time to arrive; counting at once could miss it.
    QTest::qWait(50);
    EXPECT_EQ(panel.requestCount(kLogin), 0);
}

// Enter in the password field, like the button, does nothing while a sign-in runs: two at once
// could store the token of one account with the e-mail of another.
TEST_F(LoginScreenTest, EnterWhileASignInRunsSendsNothing) {
    panel.script(kLogin, hanging());
    open();
    fill(panel.email(), panel.password());
    pressEnter();
    ASSERT_TRUE(screen->busy()) << "Enter signs in";
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.requestCount(kLogin) == 1; }, kEventWaitMs));
    // Changes the fields under the running sign-in. Were they read again at a retry or when the
    // result is stored, the other address would turn up in the checks below.
    fill("other@example.org", "other-pass");
    pressEnter();
    QTest::mouseClick(button(), Qt::LeftButton);
    QTest::qWait(100);
    EXPECT_EQ(panel.requestCount(kLogin), 1);

    // The one sign-in (the gateway sends it again once the first attempt runs out) ends with
    // what was typed when it started.
    panel.clearScripts();
    advanceUntilIdle();
    EXPECT_EQ(loggedIn, 1);
    EXPECT_EQ(Store::getEmail(), panel.email());
    for (const auto& request : panel.requestsTo(kLogin))
        EXPECT_EQ(request.formValue("email"), panel.email());
}

// The plan snapshot is a bonus: missing, late or broken, the sign-in completes without it.
TEST_F(LoginScreenTest, ASnapshotThatFailsOrIsLateStillSignsIn) {
    // waitMs is the app time the sign-in must spend waiting for the snapshot; 0 means that the
    // answer ends it and the clock is never advanced for it.
    struct Case {
        const char* name;
        StandInPanel::Script script;
        int64_t waitMs;
    } cases[] = {
        {"no answer in 20 s", hanging(), login_screen::kSnapshotCapMs},
        {"server error without JSON", answerWith(500, "oops", "text/plain"), 0},
        {"data not an object", answerWith(200, R"({"data":[1,2]})"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must start signed out and uncounted, or the token and the callback of the case
        // before would satisfy the checks.
        Store::clearAuth();
        loggedIn = 0;
        panel.clearScripts();
        panel.script(kSubscribe, c.script);
        open();
        fill(panel.email(), panel.password());
        QTest::mouseClick(button(), Qt::LeftButton);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return panel.requestCount(kSubscribe) > 0; }, kEventWaitMs));
        if (c.waitMs == 0) {
            // The app clock stands still: only the answer itself can end the sign-in.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !screen->busy(); }, 30000));
        } else {
            const int64_t waited = advanceUntilIdle();
            // The clock stood still until the snapshot request arrived, so the time measured is
            // the snapshot's own cap, with less than a second to spare: from 20,000 to 20,999 ms
            // for a cap of 20 s.
            EXPECT_GE(waited, c.waitMs);
            EXPECT_LT(waited, c.waitMs + 1000);
        }
        EXPECT_EQ(loggedIn, 1);
        EXPECT_EQ(Store::getToken(), panel.authToken());
        EXPECT_FALSE(Store::getSession().has_value());
        clock.advance(10 * net_client::kAttemptCapMs);  // the hung fetch runs out
    }
}

TEST_F(LoginScreenTest, AScreenClosedMidSignInIsLeftAlone) {
    panel.script(kSubscribe, hanging());
    open();
    fill(panel.email(), panel.password());
    QTest::mouseClick(button(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.requestCount(kSubscribe) > 0; }, kEventWaitMs));
    // The sign-in is now waiting for the snapshot. Passing the cap next resumes it with its screen
    // deleted, where touching a member or calling back would be a use after free.
    screen.reset();
    clock.advance(login_screen::kSnapshotCapMs);
    QTest::qWait(20);
    EXPECT_EQ(loggedIn, 0) << "nobody is told once the screen has gone";
    // The token is stored before the snapshot is asked for, so closing the screen at this stage
    // does not lose it.
    EXPECT_EQ(Store::getToken(), panel.authToken());
}

// Nothing before the first frame waits on the network: the panel's guest settings are asked for
// once the form has been painted, and once only.
TEST_F(LoginScreenTest, TheGuestSettingsAreAskedForOnceTheFormIsOnScreen) {
    panel.script(kGuest, answerWith(200, R"({"data":{"app_description":"Hello"}})"));
    const int before = panel.requestCount(kGuest);
    BrandConfig config;
    config.apiBaseUrls = panel.baseUrls();
    // Built by hand because open() shows the screen at once, which would leave no moment to prove
    // that constructing it sends nothing.
    screen = std::make_unique<LoginScreen>(config, [] {});
    screen->resize(420, 820);
    QTest::qWait(100);
    EXPECT_EQ(panel.requestCount(kGuest), before) << "asked before the form was shown";
    screen->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.requestCount(kGuest) > before; }, kEventWaitMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return screen->findChild<QLabel*>("loginNotice")->text() == "Hello"; },
        kEventWaitMs));
    // Asks for another paint; the pause lets it happen, so a fetch tied to every paint would raise
    // the count to before + 2.
    screen->update();
    QTest::qWait(100);
    EXPECT_EQ(panel.requestCount(kGuest), before + 1) << "asked again on a later paint";
}

TEST_F(LoginScreenTest, ThePanelsSettingsShapeTheNoticeAndTheRegisterLink) {
    // Only its presence matters here: without an opener the links are not created at all, and
    // their visibility could not be checked.
    auto opener = [](QWidget*, AuthMode) -> QCoro::Task<std::optional<QString>> {
        co_return std::nullopt;
    };
    struct Case {
        const char* name;
        std::optional<QByteArray> config;  // none: the configuration cannot be fetched
        QString notice;
        bool registerShown;
    } cases[] = {
        {"not fetched", std::nullopt, "", true},
        {"reCAPTCHA on", R"({"data":{"is_recaptcha":1,"app_description":"  Hello  "}})", "Hello",
         false},
        {"reCAPTCHA off", R"({"data":{"is_recaptcha":0}})", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings of the case before would otherwise still be remembered and shape the next
        // form.
        GuestConfig::last().reset();
        panel.clearScripts();
        panel.script(kGuest,
                     c.config ? answerWith(200, *c.config) : answerWith(500, "down", "text/plain"));
        const int fetches = panel.requestCount(kGuest);
        open({opener, {}});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return panel.requestCount(kGuest) > fetches; }, kEventWaitMs));
        // An empty notice in the table stands for the app's own default text, not for an empty
        // label. The blanks around "Hello" in the second row must be trimmed.
        const QString notice = c.notice.isEmpty() ? l().authLoginNotice() : c.notice;
        auto* label = screen->findChild<QLabel*>("loginNotice");
        auto* signUp = screen->findChild<QPushButton*>("loginRegister");
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return label->text() == notice && signUp->isVisible() == c.registerShown; },
            kEventWaitMs))
            << label->text().toStdString();
        // Stays visible in every case: reCAPTCHA takes away the register link only.
        EXPECT_TRUE(screen->findChild<QPushButton*>("loginForgot")->isVisible());
    }
}

TEST_F(LoginScreenTest, WhatTheAuthPagesReturnFillsTheFormOrSignsIn) {
    std::optional<QString> back;
    std::vector<AuthMode> asked;
    // Captures by reference, so setting back before a click decides what the next opened page
    // returns, and asked records the order of the modes. Both locals must outlive every call of
    // the opener.
    auto opener = [&](QWidget*, AuthMode mode) -> QCoro::Task<std::optional<QString>> {
        asked.push_back(mode);
        co_return back;
    };
    open({opener, {}});
    fill("old@example.org", "typed");

    QTest::mouseClick(screen->findChild<QPushButton*>("loginForgot"), Qt::LeftButton);
    QTest::qWait(20);
    EXPECT_EQ(email()->text(), "old@example.org") << "nothing back changes nothing";
    EXPECT_EQ(password()->text(), "typed");

    back = "reset@example.org";
    QTest::mouseClick(screen->findChild<QPushButton*>("loginForgot"), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return email()->text() == "reset@example.org"; }, kEventWaitMs));
    // The typed password is dropped because a reset has replaced it; the returned e-mail stays for
    // the next sign-in.
    EXPECT_TRUE(password()->text().isEmpty());

    // A marker and not an address: it says the new account is already signed in, so the screen
    // reports success without the login button being pressed.
    back = QString::fromLatin1(login_screen::kRegisteredLoggedIn);
    QTest::mouseClick(screen->findChild<QPushButton*>("loginRegister"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loggedIn == 1; }, kEventWaitMs));
    EXPECT_EQ(asked, (std::vector<AuthMode>{AuthMode::reset, AuthMode::reset, AuthMode::signUp}));
}

TEST_F(LoginScreenTest, TheStoredEmailIsFilledInAndLinksNeedTheirPages) {
    // Stores an e-mail with no token, as for a signed-out user, and must come before open() so
    // that the new form finds it.
    Store::saveAuth("", "back@example.org");
    open();
    EXPECT_EQ(email()->text(), "back@example.org");
    // Null, not merely hidden: open() was given no openers, so the links were never made.
    EXPECT_EQ(screen->findChild<QPushButton*>("loginRegister"), nullptr);
    EXPECT_EQ(screen->findChild<QPushButton*>("loginForgot"), nullptr);
}

// The brand's logo comes through the bounded client: a small image is shown, and an answer past
// the bound is cut off as it arrives and leaves the mascot in its place.
TEST_F(LoginScreenTest, TheLogoIsDownloadedWithinItsBound) {
    // One solid colour, saved without loss as PNG, lets a single pixel prove that the image was
    // drawn, whatever the scaling.
    QImage red(88, 88, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(red.save(&buffer, "PNG"));
    HttpFixture images;
    images.setHandler([png](const FixtureRequest& r) {
        FixtureResponse answer;
        answer.headers = {{"Content-Type", "image/png"}};
        answer.body = png;
        if (r.target == "/huge.png") {
            // Starts with the same valid PNG, so it is the length that rules it out and not a bad
            // header.
            answer.body = png.leftJustified(64 * 1024, '\0');
            answer.streamBytes = 400LL * 1024 * 1024;
        }
        return answer;
    });
    // Sets a logo address, which open() does not. The widget it returns belongs to the screen, so
    // the second call deletes the first logo and the pointer must be taken anew.
    auto logoOf = [this](const QString& url) {
        BrandConfig config;
        config.apiBaseUrls = panel.baseUrls();
        config.logoUrl = url;
        screen = std::make_unique<LoginScreen>(config, [] {});
        screen->resize(420, 820);
        screen->show();
        return screen->findChild<QWidget*>("brandLogo");
    };
    QWidget* logo = logoOf(images.baseUrl() + "/logo.png");
    ASSERT_NE(logo, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return logo->grab().toImage().pixelColor(44, 44) == QColor(Qt::red); }, 10000));

    logo = logoOf(images.baseUrl() + "/huge.png");
    EXPECT_TRUE(QTest::qWaitFor([&] { return logo->findChild<QWidget*>("brandMark"); }, 10000));
    // 32 MiB is a loose ceiling, not the bound itself: it leaves room for bytes already in socket
    // buffers, yet lies far below the 400 MiB on offer.
    EXPECT_LT(images.streamed(), 32LL * 1024 * 1024) << "the download stopped at its bound";
}

TEST(LoginScreenParts, TokenAndJsonReading) {
    using login_screen::readToken;
    using login_screen::tryDecodeJson;
    // The presence of auth_data decides, not its value: when it is empty or null the answer has no
    // token, even with "T" beside it. Only when the key is absent does token count, and a number
    // such as 7.0 is read as "7".
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {R"({"data":{"auth_data":"A","token":"T"}})", "A"},
        {R"({"data":{"token":"T"}})", "T"},
        {R"({"data":{"auth_data":"","token":"T"}})", std::nullopt},
        {R"({"data":{"auth_data":null,"token":"T"}})", std::nullopt},
        {R"({"data":{"token":7.0}})", "7"},
        {R"({"data":{"token":""}})", std::nullopt},
        {R"({"data":{}})", std::nullopt},
        {R"({"data":["T"]})", std::nullopt},
        {R"({"token":"T"})", std::nullopt},
        {R"(["T"])", std::nullopt},
        {"<html>", std::nullopt},
    };
    for (const auto& [body, token] : cases) {
        EXPECT_EQ(readToken(tryDecodeJson(body)), token) << body;
    }
    // Valid JSON is not enough: the top level must be an object, so "[1]" is refused while an
    // empty object is accepted.
    EXPECT_FALSE(tryDecodeJson("[1]").has_value());
    EXPECT_FALSE(tryDecodeJson("").has_value());
    EXPECT_TRUE(tryDecodeJson("{}").has_value());
}

}  // namespace
