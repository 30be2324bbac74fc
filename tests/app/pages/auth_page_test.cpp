#include "app/pages/auth_page.h"

#include <gmock/gmock.h>

#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/l10n/loc.h"
#include "app/pages/auth_controls.h"
#include "app/panel/airport_session.h"
#include "app/prefs/store.h"
#include "app/ui/message_bar.h"
#include "tests/app/panel/panel_fixture.h"

#include <QJsonArray>
#include "support/event_wait.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

// These paths serve twice: to script a reply and to count or read the requests that arrived, so a
// test looks at the same endpoint it set up.
const QString kRegister = "/api/v1/passport/auth/register";
const QString kForget = "/api/v1/passport/auth/forget";
const QString kSendCode = "/api/v1/passport/comm/sendEmailVerify";

// Packs a JSON body into a scripted reply. A nonzero delayMs keeps the request open for a while,
// which lets a test act while a submit is still running.
StandInPanel::Script answer(int status, const QJsonObject& body, int delayMs = 0) {
    StandInPanel::Script script;
    script.status = status;
    script.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    script.delayMs = delayMs;
    return script;
}

class AuthPageTest : public panel_test::PanelTest {
  public:
    // The base class goes first because the fetch at the end needs its panel. Stored sign-in data
    // and the last guest settings outlive a single test, so both are cleared before anything reads
    // them.
    void SetUp() override {
        PanelTest::SetUp();
        Store::clearAuth();
        GuestConfig::last().reset();
        // Expected messages are compared through l(), so they follow this locale. The texts
        // expected of the send-code button are Chinese even under English.
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("en")));
        window = std::make_unique<QWidget>();
        window->resize(420, 820);
        window->show();
        // The stand-in's settings: verification off, nothing forced, no whitelist.
        ASSERT_TRUE(awaitTask(GuestConfig::fetch()).has_value());
    }
    // The sign-in screen is a child of the window yet is owned by its own pointer. It must go
    // first: destroying the window first would delete the screen as a child, and the pointer would
    // then delete it again.
    void TearDown() override {
        screen.reset();
        window.reset();
        GuestConfig::last().reset();
        // Moves the test clock ten attempt limits ahead, so that requests still waiting on it can
        // run out before the base class takes the panel down.
        clock.advance(10 * net_client::kAttemptCapMs);
        loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("zh")));
        PanelTest::TearDown();
    }

    // Opens a page over the window; its result lands in `back`.
    AuthPage* openPage(AuthMode mode) {
        // Both results are reset first, so a wait on ended sees this page finish and not an
        // earlier one. Finish one page before opening the next, or the older coroutine would write
        // its result over the new one.
        ended = false;
        back.reset();
        // The lambda captures nothing and takes its values as parameters. A coroutine copies its
        // parameters into its frame, while captures would live in the temporary closure, which is
        // gone before the page finishes.
        [](AuthPageTest* test, QWidget* context, AuthMode m) -> QCoro::Task<> {
            test->back = co_await AuthPage::open(context, m);
            // Set after back, so a test that sees ended can read the result at once.
            test->ended = true;
        }(this, window.get(), mode);
        // The coroutine has run up to its first suspension by now, so the page it put up can be
        // looked up straight away.
        return AuthPage::current(window.get());
    }
    // The sign-in screen with its links wired as the app wires them.
    void openLoginScreen() {
        BrandConfig config;
        config.apiBaseUrls = panel.baseUrls();
        LoginScreen::Links links;
        links.openAuth = [](QWidget* context, AuthMode mode) {
            return AuthPage::open(context, mode);
        };
        // On a second call the new screen is built before the old one is deleted. Look widgets up
        // through screen and not through window, where both sets could be found.
        screen = std::make_unique<LoginScreen>(
            config, [this] { ++loggedIn; }, std::move(links), window.get());
        // The window is already visible and has no layout for this child, so the screen needs its
        // size set and its own show call.
        screen->resize(window->size());
        screen->show();
    }
    // Returns null when the page has no such field. The reset form relies on this to show that it
    // has no invite field.
    static QLineEdit* field(AuthPage* page, const char* name) {
        return page->findChild<QLineEdit*>(name);
    }
    // Puts the same password in both boxes, so a mismatch has to be set up separately. An empty
    // code leaves the code field as it was.
    static void fill(AuthPage* page, const QString& email, const QString& password,
                     const QString& code = {}) {
        field(page, "authEmail")->setText(email);
        field(page, "authPassword")->setText(password);
        field(page, "authRepeat")->setText(password);
        if (!code.isEmpty()) field(page, "authCode")->setText(code);
    }
    // Guest settings as the panel would send them, fetched before the page opens.
    void useGuest(QJsonObject data) {
        panel.setGuestConfig(data);
        ASSERT_TRUE(awaitTask(GuestConfig::fetch()).has_value());
    }
    static SendCodeButton* sendButton(AuthPage* page) {
        return page->findChild<SendCodeButton*>("authSendCode");
    }

    const AppLoc& l() const { return loc::L(); }

    std::unique_ptr<QWidget> window;
    std::unique_ptr<LoginScreen> screen;
    // Holds the address the page handed back. No value means either that the page was left without
    // a result or that it is still open, and ended tells the two apart.
    std::optional<QString> back;
    bool ended = false;
    // Counts calls instead of keeping a flag, so that a sign-in reported twice is noticed.
    int loggedIn = 0;
};

TEST(AuthPageStateTest, ValidateChecksInOrder) {
    // The locale must be set before the table is built, since the expected errors are stored there
    // as finished strings.
    loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("en")));
    const AppLoc& l = loc::L();
    GuestConfig off;  // verification off, nothing forced
    GuestConfig listed;
    listed.emailWhitelistSuffix = {"example.org", "mail.test"};
    GuestConfig forced;
    forced.isInviteForce = true;
    const QString hint = l.authEmailSuffixHint("example.org、mail.test");
    EXPECT_EQ(hint, "Only these email providers are supported: example.org、mail.test");

    struct Case {
        const char* what;
        AuthMode mode;
        // No value is not the same as verification off: it selects defaultGuest(), under which
        // sign-up asks for a code.
        std::optional<GuestConfig> guest;  // none: never fetched
        QString email, password, repeat, code, invite;
        std::optional<QString> error;
    };
    const QString good = "longenough";
    // Codes and invites are trimmed, so " 1 " counts as given and "  " as missing. Passwords are
    // not: eight blanks pass, and "longenough" does not match "longenough ". Length counts
    // characters, not UTF-16 units: "123456😀" takes 8 units in a QString but is 7 characters, so
    // it is too short, while "1234567😀" is 8 and passes.
    const std::vector<Case> cases = {
        {"no configuration wants a code", AuthMode::signUp, std::nullopt, "a@b.c", good, good, "",
         "", l.authErrCodeRequired()},
        {"no configuration, code given", AuthMode::signUp, std::nullopt, " a@b.c ", good, good,
         " 1 ", "", std::nullopt},
        {"verification off needs no code", AuthMode::signUp, off, "a@b.c", good, good, "", "",
         std::nullopt},
        {"reset always needs a code", AuthMode::reset, off, "a@b.c", good, good, " ", "",
         l.authErrCodeRequired()},
        {"empty address", AuthMode::signUp, off, "  ", good, good, "", "", l.authErrInvalidEmail()},
        {"no @", AuthMode::reset, off, "ab.c", good, good, "1", "", l.authErrInvalidEmail()},
        {"whitelisted in capitals", AuthMode::signUp, listed, "a@EXAMPLE.Org", good, good, "", "",
         std::nullopt},
        {"trailing dot is another domain", AuthMode::signUp, listed, "a@example.org.", good, good,
         "", "", l.authErrEmailNotAllowed(hint)},
        {"ending in @ with a whitelist", AuthMode::signUp, listed, "a@", good, good, "", "",
         l.authErrEmailNotAllowed(hint)},
        {"ending in @ without one", AuthMode::signUp, off, "a@", good, good, "", "", std::nullopt},
        {"7 characters", AuthMode::signUp, off, "a@b.c", "1234567", "1234567", "", "",
         l.authErrPasswordTooShort()},
        {"8 blanks are a password", AuthMode::signUp, off, "a@b.c", "        ", "        ", "", "",
         std::nullopt},
        {"7 characters, one of them an emoji", AuthMode::signUp, off, "a@b.c", "123456😀", "123456😀",
         "", "", l.authErrPasswordTooShort()},
        {"8 characters, one of them an emoji", AuthMode::signUp, off, "a@b.c", "1234567😀",
         "1234567😀", "", "", std::nullopt},
        {"mismatch, exactly", AuthMode::reset, off, "a@b.c", good, good + " ", "1", "",
         l.authErrPasswordMismatch()},
        {"forced invite missing", AuthMode::signUp, forced, "a@b.c", good, good, "", "  ",
         l.authErrInviteRequired()},
        {"forced invite given", AuthMode::signUp, forced, "a@b.c", good, good, "", "X",
         std::nullopt},
        {"reset ignores invites", AuthMode::reset, forced, "a@b.c", good, good, "1", "",
         std::nullopt},
    };
    for (const Case& c : cases) {
        // A fresh state for each row keeps values from leaking into the next one.
        AuthPageState state;
        state.mode = c.mode;
        state.guest = c.guest ? *c.guest : AuthPageState::defaultGuest();
        state.email = c.email;
        state.password = c.password;
        state.repeat = c.repeat;
        state.code = c.code;
        state.invite = c.invite;
        // The need for a code is worked out from the same state and passed in, so mode and guest
        // settings both take part in the result.
        EXPECT_EQ(state.validate(state.needsCode()), c.error) << c.what;
    }
    // The current locale outlives the test, so it is set to Chinese again, as the fixture does in
    // its teardown.
    loc::setCurrent(app_localizations::lookupAppLoc(*loc::localeFromTag("zh")));
}

TEST(AuthControlsTest, SendCodeTextsAndEnablement) {
    SendCodeButton button({});
    // Sending wins over the countdown: with 1 second left and a send running, the text is the
    // sending one. The button is enabled at exactly 0 with nothing running, so -1 shows the ready
    // text but stays disabled.
    const struct {
        int cooldown;
        bool sending;
        const char* text;
        bool enabled;
    } cases[] = {{0, false, "发送验证码", true},
                 {0, true, "发送中…", false},
                 {60, false, "60 秒", false},
                 {1, true, "发送中…", false},
                 {-1, false, "发送验证码", false}};
    for (const auto& c : cases) {
        button.setState(c.cooldown, c.sending);
        EXPECT_EQ(button.text(), QString::fromUtf8(c.text)) << c.cooldown;
        EXPECT_EQ(button.isEnabled(), c.enabled) << c.cooldown;
    }
}

TEST_F(AuthPageTest, TheGuestSettingsShapeTheForm) {
    // Never fetched: verification assumed on, no notice, invite optional.
    GuestConfig::last().reset();
    // SetUp has already fetched settings, hence the reset above. The scripted failure keeps a new
    // fetch from supplying them again while this page is open.
    panel.script("/api/v1/guest/comm/config", answer(500, {{"message", "down"}}));
    AuthPage* page = openPage(AuthMode::signUp);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(field(page, "authCode")->isVisible());
    EXPECT_TRUE(sendButton(page)->isVisible());
    EXPECT_FALSE(page->findChild<QWidget*>("authSuffixNotice")->isVisible());
    page->finish(std::nullopt);
    // The first page must end before the second opens, because both report into the same back and
    // ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, kEventWaitMs));
    EXPECT_EQ(back, std::nullopt);
    // The failing reply has to go first, or the fetch inside useGuest would get the 500 as well.
    panel.clearScripts();

    // The suffix " Example.org " is expected in the notice as "example.org", so entries are
    // trimmed and put in lower case before they are shown.
    useGuest({{"is_email_verify", 0},
              {"is_invite_force", 1},
              {"email_whitelist_suffix", QJsonArray{" Example.org ", "mail.test"}}});
    page = openPage(AuthMode::signUp);
    EXPECT_FALSE(field(page, "authCode")->isVisible());
    EXPECT_FALSE(sendButton(page)->isVisible());
    auto* notice = page->findChild<auth_pages::Notice*>("authSuffixNotice");
    ASSERT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->label()->text(), l().authEmailSuffixHint("example.org、mail.test"));
    EXPECT_THAT(page->findChildren<QLabel*>(),
                testing::Contains(testing::Property(&QLabel::text, l().authFieldInviteRequired())));
    // Off means the registration goes out without a code.
    fill(page, "new@example.org", "longenough");
    // The blanks check that the invite is trimmed before it is sent. Return in this field submits
    // the form, just as the button would.
    field(page, "authInvite")->setText(" INV ");
    QTest::keyClick(field(page, "authInvite"), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, kEventWaitMs));
    const auto sent = panel.requestsTo(kRegister);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent.first().formValue("email_code").isEmpty());
    EXPECT_EQ(sent.first().formValue("invite_code"), "INV");

    // Reset shows the code whatever the panel says, and never the notice.
    page = openPage(AuthMode::reset);
    EXPECT_TRUE(field(page, "authCode")->isVisible());
    EXPECT_TRUE(sendButton(page)->isVisible());
    EXPECT_FALSE(page->findChild<QWidget*>("authSuffixNotice")->isVisible());
    EXPECT_EQ(field(page, "authInvite"), nullptr);
}

TEST_F(AuthPageTest, AGoodSendCountsDownOnTheClockAndASecondRestarts) {
    AuthPage* page = openPage(AuthMode::reset);
    field(page, "authEmail")->setText(" user@example.org ");
    QTest::mouseClick(sendButton(page), Qt::LeftButton);
    // The countdown begins once the panel has accepted the send, so the test waits for 60 instead
    // of reading it right after the click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->cooldown() == 60; }, kEventWaitMs));
    // value(0) gives an empty request when the list is empty, so a missing send shows up as a
    // failed comparison and not as an out-of-range access.
    EXPECT_EQ(panel.requestsTo(kSendCode).value(0).formValue("email"), "user@example.org");
    EXPECT_EQ(sendButton(page)->text(), "60 秒");
    EXPECT_FALSE(sendButton(page)->isEnabled());
    EXPECT_EQ(message_bar::currentText(window.get()), l().authCodeSent());

    clock.advance(1000);
    EXPECT_EQ(sendButton(page)->text(), "59 秒");
    clock.advance(29000);
    EXPECT_EQ(page->cooldown(), 30);

    // A second send restarts at 60 and leaves one timer ticking, not two.
    awaitTask(panel_test::finished(page->sendCode()));
    EXPECT_EQ(page->cooldown(), 60);
    // With one timer, 60 - 59 leaves 1. A leftover second timer would count the same seconds again
    // and reach 0 too early.
    clock.advance(59000);
    EXPECT_EQ(page->cooldown(), 1);
    EXPECT_FALSE(sendButton(page)->isEnabled());
    clock.advance(1000);
    EXPECT_EQ(page->cooldown(), 0);
    EXPECT_EQ(sendButton(page)->text(), "发送验证码");
    EXPECT_TRUE(sendButton(page)->isEnabled());
    // Time after the end must not push the count below 0, since the button is enabled at exactly
    // 0.
    clock.advance(5000);
    EXPECT_EQ(page->cooldown(), 0);
    EXPECT_EQ(panel.requestCount(kSendCode), 2);
}

TEST_F(AuthPageTest, AFailedOrRefusedSendStartsNoCooldown) {
    AuthPage* page = openPage(AuthMode::reset);
    // With no address the page refuses by itself: the error appears and no request reaches the
    // panel.
    awaitTask(panel_test::finished(page->sendCode()));
    EXPECT_EQ(page->error(), l().authErrEmailFirst());
    EXPECT_EQ(panel.requestCount(kSendCode), 0);

    // The message holds markup on purpose. The error label must use plain text, because a QLabel
    // left to detect the format would render the tags instead of showing them.
    panel.script(kSendCode, answer(400, {{"message", "<b>发送频繁</b>"}}));
    field(page, "authEmail")->setText("user@example.org");
    QTest::mouseClick(sendButton(page), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->sending() && !page->error().isEmpty(); },
                                kEventWaitMs));
    EXPECT_EQ(page->error(), "<b>发送频繁</b>");
    EXPECT_EQ(page->findChild<QLabel*>("authError")->textFormat(), Qt::PlainText);
    EXPECT_EQ(page->cooldown(), 0);
    EXPECT_TRUE(sendButton(page)->isEnabled());
    // Two seconds on, the text is unchanged, so no countdown was started unseen.
    clock.advance(2000);
    EXPECT_EQ(sendButton(page)->text(), "发送验证码");
}

TEST_F(AuthPageTest, RegisterWithoutTokenFillsTheSignInScreen) {
    // A reply of plain true means the account exists but no token came with it. The user therefore
    // goes back to the sign-in screen with the trimmed address filled in, and is not signed in.
    panel.script(kRegister, answer(200, {{"data", true}}));
    openLoginScreen();
    QTest::mouseClick(screen->findChild<QPushButton*>("loginRegister"), Qt::LeftButton);
    AuthPage* page = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (page = AuthPage::current(window.get())); }, kEventWaitMs));
    EXPECT_EQ(page->mode(), AuthMode::signUp);
    fill(page, " fresh@example.org ", "longenough");
    QTest::mouseClick(page->findChild<QAbstractButton*>("authSubmit"), Qt::LeftButton);
    auto* email = screen->findChild<QLineEdit*>("loginEmail");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return email->text() == "fresh@example.org"; }, kEventWaitMs));
    EXPECT_EQ(AuthPage::current(window.get()), nullptr);
    EXPECT_EQ(message_bar::currentText(window.get()), l().authRegisterDoneLoginPlease());
    EXPECT_EQ(loggedIn, 0);
    EXPECT_TRUE(Store::getToken().isEmpty());
}

TEST_F(AuthPageTest, ResetReturnsTheEmailToTheSignInScreen) {
    openLoginScreen();
    QTest::mouseClick(screen->findChild<QPushButton*>("loginForgot"), Qt::LeftButton);
    AuthPage* page = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (page = AuthPage::current(window.get())); }, kEventWaitMs));
    EXPECT_EQ(page->mode(), AuthMode::reset);
    fill(page, panel.email(), "new-password", "wrong");
    // Awaiting submit() itself means the error and the busy state are settled when the next lines
    // read them.
    awaitTask(panel_test::finished(page->submit()));
    EXPECT_EQ(page->error(), "邮箱验证码有误");
    EXPECT_FALSE(page->busy());

    // The form must still be usable after the refusal, so the right code goes into the same page.
    // Its blanks have to be gone in the request.
    field(page, "authCode")->setText(" " + panel.emailCode() + " ");
    QTest::keyClick(field(page, "authRepeat"), Qt::Key_Return);
    auto* email = screen->findChild<QLineEdit*>("loginEmail");
    ASSERT_TRUE(QTest::qWaitFor([&] { return email->text() == panel.email(); }, kEventWaitMs));
    // The first attempt, with the wrong code, is also in this list, so the last request is the one
    // to check.
    EXPECT_EQ(panel.requestsTo(kForget).last().formValue("email_code"), panel.emailCode());
    EXPECT_EQ(message_bar::currentText(window.get()), l().authResetDone());
}

TEST_F(AuthPageTest, RegisterWithTokenSignsInOnceWhateverTheSubscriptionFetchDoes) {
    // Both rounds share one fixture, so the stored sign-in, the counter and the scripts are
    // cleared by hand. Otherwise the second round could pass on what the first left behind.
    for (const bool hang : {false, true}) {
        SCOPED_TRACE(hang ? "fetch hangs" : "fetch refused");
        Store::clearAuth();
        loggedIn = 0;
        panel.clearScripts();
        panel.script(
            kRegister,
            answer(200, {{"data", QJsonObject{{"auth_data", "auth-new"}, {"token", "sub-new"}}}}));
        if (hang) {
            StandInPanel::Script silent;
            // No reply ever comes, so this round can move on only when the test clock reaches the
            // page's time limit.
            silent.hang = true;
            panel.script("/api/v1/user/getSubscribe", silent);
        }
        openLoginScreen();
        QTest::mouseClick(screen->findChild<QPushButton*>("loginRegister"), Qt::LeftButton);
        AuthPage* page = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (page = AuthPage::current(window.get())); },
                                    kEventWaitMs));
        fill(page, "fresh@example.org", "longenough");
        QTest::mouseClick(page->findChild<QAbstractButton*>("authSubmit"), Qt::LeftButton);
        // Stays busy until the record is settled, whichever way.
        for (int i = 0; i < 400 && loggedIn == 0; ++i) {
            QTest::qWait(5);
            if (hang && AuthPage::current(window.get())) clock.advance(100);
        }
        EXPECT_EQ(loggedIn, 1);
        EXPECT_EQ(Store::getToken(), "auth-new");
        EXPECT_EQ(Store::getEmail(), "fresh@example.org");
        // The token and the address are kept even though the subscription fetch gave no session.
        EXPECT_FALSE(Store::getSession().has_value());
        // Leaves the event loop a little time, so that a second sign-in callback would be counted.
        QTest::qWait(20);
        EXPECT_EQ(loggedIn, 1);
    }
}

// The account is made but its token cannot be kept here (no sealing key can be read or made):
// the page stays with the error instead of reporting the user signed in.
TEST_F(AuthPageTest, ARegistrationWhoseTokenCannotBeStoredStaysOnTheFormWithTheError) {
    panel.script(kRegister, answer(200, {{"data", QJsonObject{{"auth_data", "auth-new"}}}}));
    TempDir config;
    {
        // Creates an ordinary file where a configuration folder is expected. No folder can be made
        // beneath a file, so nothing can be stored there. The inner block closes the file before
        // the path is used.
        QFile file(QString::fromStdU16String(config.u16()) + "/not-a-folder");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Declared after config, so it is destroyed first, and the variable stops pointing into the
    // temporary folder before that folder is removed.
    ScopedEnv noKey(u"XDG_CONFIG_HOME", (config.path() / "not-a-folder").u16string());
    // QPointer turns null if the page is deleted, so a page that closed by mistake fails the check
    // below instead of leaving a dangling pointer.
    QPointer<AuthPage> page = openPage(AuthMode::signUp);
    fill(page, "fresh@example.org", "longenough");
    awaitTask(panel_test::finished(page->submit()));
    QTest::qWait(20);
    EXPECT_FALSE(ended);
    ASSERT_TRUE(page) << "the page stays open";
    EXPECT_EQ(page->error(), l().authErrSignInNotSaved());
    EXPECT_TRUE(page->findChild<QLabel*>("authError")->isVisible());
    EXPECT_FALSE(page->busy());
    EXPECT_EQ(Store::getToken(), "");
    // Storing the token comes before the subscription fetch, so when storing fails that request is
    // not sent.
    EXPECT_EQ(panel.requestCount("/api/v1/user/getSubscribe"), 0);
}

TEST_F(AuthPageTest, EnterWhileASubmitRunsSendsNothingMore) {
    // The 300 ms delay keeps the first submit running while the other three attempts are made.
    panel.script(kRegister, answer(200, {{"data", true}}, 300));
    AuthPage* page = openPage(AuthMode::signUp);
    fill(page, "fresh@example.org", "longenough");
    QTest::keyClick(field(page, "authRepeat"), Qt::Key_Return);
    // The page must be busy as soon as the key press returns. If that came later, the next Return
    // could start a second request.
    ASSERT_TRUE(page->busy());
    QTest::keyClick(field(page, "authRepeat"), Qt::Key_Return);
    QTest::keyClick(field(page, "authInvite"), Qt::Key_Return);
    QTest::mouseClick(page->findChild<QAbstractButton*>("authSubmit"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, kEventWaitMs));
    // Longer than the reply delay, so that a second request would have reached the panel by the
    // time they are counted.
    QTest::qWait(400);
    EXPECT_EQ(panel.requestCount(kRegister), 1);
    EXPECT_EQ(back, "fresh@example.org");
}

// A slow panel answers after the app stopped waiting: the request took effect there and went out
// once. The form says it may have gone through (sign in with this password; a code may be on its
// way, and the wait before another one runs) instead of a network failure.
TEST_F(AuthPageTest, ARequestWhoseAnswerIsLostSaysItMayHaveGoneThrough) {
    struct Case {
        const char* name;
        AuthMode mode;
        QString path;
        QString said;
        // A code that may be on its way still starts the full 60 second wait. The two submits
        // leave the countdown at 0.
        int cooldown;
    };
    const Case cases[] = {
        {"registration", AuthMode::signUp, kRegister, l().authRegisterUnconfirmed(), 0},
        {"reset", AuthMode::reset, kForget, l().authResetUnconfirmed(), 0},
        {"code", AuthMode::reset, kSendCode, l().authCodeUnconfirmed(), 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInPanel::Script late;
        // The panel takes the request but keeps its answer back until releaseHeld(), which is how
        // the answer is lost.
        late.hold = true;
        panel.script(c.path, late);
        AuthPage* page = openPage(c.mode);
        fill(page, c.mode == AuthMode::signUp ? "late@example.org" : panel.email(), "longenough",
             panel.emailCode());
        if (c.path == kSendCode) {
            QTest::mouseClick(sendButton(page), Qt::LeftButton);
        } else {
            QTest::mouseClick(page->findChild<QAbstractButton*>("authSubmit"), Qt::LeftButton);
        }
        // The request must have arrived before the clock moves. Otherwise the time limit could
        // pass with nothing sent, which is a different case.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.requestCount(c.path) == 1; }, kEventWaitMs));
        clock.advance(net_client::kAttemptCapMs);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->error().isEmpty(); }, kEventWaitMs));
        // Frees the held request and removes its script, so neither reaches into the next case.
        panel.releaseHeld();
        panel.clearScripts();
        EXPECT_EQ(page->error(), c.said);
        EXPECT_FALSE(page->busy());
        EXPECT_FALSE(page->sending());
        EXPECT_EQ(page->cooldown(), c.cooldown);
        EXPECT_EQ(AuthPage::current(window.get()), page) << "the form stays";
        // Leaves time for a repeat to show up. The count runs over the whole test, and 1 is right
        // because each case uses its own path.
        QTest::qWait(20);
        EXPECT_EQ(panel.requestCount(c.path), 1) << "sent once";
        // Ends the page's coroutine within this round, since the next openPage resets the results
        // it writes to.
        page->finish(std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, kEventWaitMs));
    }
}

TEST_F(AuthPageTest, TheStoredEmailIsFilledAndBackEndsWithNothing) {
    Store::saveAuth("", "kept@example.org");
    AuthPage* page = openPage(AuthMode::reset);
    EXPECT_EQ(field(page, "authEmail")->text(), "kept@example.org");
    QTest::mouseClick(page->findChild<QAbstractButton*>("authBack"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, kEventWaitMs));
    // ended is already true here, so no value means the page was left without a result, not that
    // it is still open.
    EXPECT_EQ(back, std::nullopt);
    EXPECT_EQ(AuthPage::current(window.get()), nullptr);
}

}  // namespace
