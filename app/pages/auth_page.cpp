/*
 * Runs the registration and password-reset forms as one page that differs by mode. open() lays the
 * page over the host and waits on a shared result, which finish() sets once, or the destructor if
 * the page dies first. submit() and sendCode() each take a snapshot of the form through state(),
 * check it, call the panel and then update the page; after each wait they test a guarded pointer,
 * because the page may be gone by then. The panel's guest settings decide which parts are visible
 * and required, and are applied again when a fetch brings them in late.
 */
#include "app/pages/auth_page.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/diag/diag_log.h"
#include "app/l10n/loc.h"
#include "app/net/airport_gateway.h"
#include "app/pages/auth_controls.h"
#include "app/panel/airport_session.h"
#include "app/prefs/store.h"
#include "app/ui/glass_route.h"
#include "app/ui/icons.h"
#include "app/ui/layout.h"
#include "app/ui/message_bar.h"
#include "app/ui/plain_label.h"
#include "app/ui/tokens.h"

namespace {

void setWindowTextColor(QWidget* widget, QRgb color) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, tokens::color(color));
    widget->setPalette(pal);
}

// A rough test shared by validate() and sendCode(), both of which trim first: "a@" passes, while
// an empty text or one without "@" does not.
bool looksLikeEmail(const QString& email) {
    return !email.isEmpty() && email.contains(QLatin1Char('@'));
}

// The account's first record after a registration that signed in; any failure is left to the
// shell's own refresh.
QCoro::Task<> storeSnapshot(QString token) {
    // Exceptions must not leave this function: submit() awaits it and only afterwards clears busy
    // and closes the page, so one that escaped would skip both steps.
    try {
        const net_client::Headers headers{{QStringLiteral("Authorization"), token}};
        auto fetching = AirportGateway::instance().json(
            QString::fromLatin1(login_screen::kSubscribePath), headers, false);
        auto capped = withTimeout(std::move(fetching), AuthPage::kSnapshotCapMs);
        // Two layers of "nothing": the outer optional comes from withTimeout(), the inner one from
        // the request itself. Both must hold a value before the object is read.
        const std::optional<std::optional<QJsonObject>> reply = co_await std::move(capped);
        if (!reply || !*reply) co_return;
        // A reply that yields no session is dropped without a log line; just a failed write is
        // recorded.
        if (const auto session = AirportSession::fromSubscribeApi(**reply);
            session && !Store::saveSession(session->toJson())) {
            DiagLog::add(QStringLiteral("注册: 订阅数据没写进文件(不影响登录,进去后会自己补)"));
        }
    } catch (const std::exception& error) {
        DiagLog::add(QStringLiteral("注册: 订阅数据读取失败(不影响登录) ") +
                     QString::fromUtf8(error.what()));
    } catch (...) {
    }
}

}  // namespace

// Assumes that a code is needed, so the code field is shown while the real settings are unknown.
GuestConfig AuthPageState::defaultGuest() {
    GuestConfig guest;
    guest.isEmailVerify = true;
    return guest;
}

// Returns a copy of whatever is current at the call. state() asks each time, so settings that
// arrive while the page is open count from the next check on.
GuestConfig AuthPageState::currentGuest() {
    const std::optional<GuestConfig>& last = GuestConfig::last();
    return last ? *last : defaultGuest();
}

// A reset needs the code whatever the settings say; a registration needs it when the panel
// verifies addresses.
bool AuthPageState::needsCode() const {
    return mode == AuthMode::reset || guest.isEmailVerify;
}

QString AuthPageState::suffixHint() const {
    if (guest.emailWhitelistSuffix.isEmpty()) return {};
    return loc::L().authEmailSuffixHint(guest.emailWhitelistSuffix.join(QStringLiteral("、")));
}

// Checks run from the address down to the invite code and stop at the first problem, so the user
// sees one message at a time. Callers pass needsCode() as withCode, which keeps a hidden code
// field from being demanded.
std::optional<QString> AuthPageState::validate(bool withCode) const {
    const AppLoc& l = loc::L();
    const QString address = email.trimmed();
    if (!looksLikeEmail(address)) return l.authErrInvalidEmail();
    if (!guest.allowsEmail(address)) return l.authErrEmailNotAllowed(suffixHint());
    if (withCode && code.trimmed().isEmpty()) return l.authErrCodeRequired();
    // Passwords are taken as typed: blanks count, and so does each character, however many
    // UTF-16 units it takes.
    if (password.toUcs4().size() < 8) return l.authErrPasswordTooShort();
    if (password != repeat) return l.authErrPasswordMismatch();
    // An invite code of nothing but blanks counts as missing. A reset skips this test, having no
    // invite field.
    if (mode == AuthMode::signUp && guest.isInviteForce && invite.trimmed().isEmpty())
        return l.authErrInviteRequired();
    return std::nullopt;
}

namespace auth_pages {

Notice::Notice(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("authSuffixNotice"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    auto* icon = new glass::PlainLabel(this);
    icon->setPixmap(icons::icon(icons::Glyph::info, tokens::color(tokens::kWarningAmber), 18)
                        .pixmap(QSize(18, 18), devicePixelRatioF()));
    // Top alignment keeps the icon beside the first line when the text wraps.
    row->addWidget(icon, 0, Qt::AlignTop);
    m_label = new glass::PlainLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setFont(tokens::font(13));
    setWindowTextColor(m_label, tokens::kWarningAmber);
    row->addWidget(m_label, 1);
}

void Notice::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = tokens::color(tokens::kWarningAmber);
    fill.setAlphaF(0.1f);
    QColor border = tokens::color(tokens::kWarningAmber);
    border.setAlphaF(0.3f);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    // A 1-pixel pen is centred on its path, so the inset of 0.5 puts the border wholly inside the
    // widget instead of having its outer half clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

}  // namespace auth_pages

// Builds both forms; m_invite is created for a registration only and stays null for a reset, so
// its users must test it.
AuthPage::AuthPage(AuthMode mode, QWidget* parent) : QWidget(parent), m_mode(mode) {
    setObjectName(QStringLiteral("authPage"));
    // Lets the page itself hold the focus, so that keyPressEvent() can receive Escape even when no
    // field has it.
    setFocusPolicy(Qt::StrongFocus);
    const AppLoc& l = loc::L();
    const bool signUp = mode == AuthMode::signUp;

    // The top bar: back and the title.
    auto* bar = new QWidget(this);
    bar->setFixedHeight(56);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 0, 12, 0);
    barRow->setSpacing(6);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("authBack"));
    back->setAutoRaise(true);
    back->setCursor(Qt::PointingHandCursor);
    back->setIconSize(QSize(22, 22));
    const QPixmap chevron = icons::icon(icons::Glyph::chevronRight, tokens::color(tokens::kInk), 22)
                                .pixmap(QSize(22, 22), devicePixelRatioF());
    // Scaling x by -1 mirrors the right-pointing chevron into a back arrow.
    back->setIcon(QIcon(chevron.transformed(QTransform().scale(-1, 1))));
    back->setFixedSize(40, 40);
    connect(back, &QToolButton::clicked, this, [this] { finish(std::nullopt); });
    barRow->addWidget(back);
    auto* title = new glass::PlainLabel(signUp ? l.authRegisterTitle() : l.authResetTitle(), bar);
    title->setObjectName(QStringLiteral("authTitle"));
    title->setFont(tokens::font(18, QFont::Bold));
    setWindowTextColor(title, tokens::kInk);
    barRow->addWidget(title, 1);

    auto* column = new QWidget;
    // With Maximum the column does not grow past its size hint; the stretch below it takes the
    // spare height instead of the fields.
    column->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    m_notice = new auth_pages::Notice(column);
    // The member is a plain QWidget pointer, as Notice is declared after AuthPage in the header,
    // hence the cast back to reach its label.
    m_noticeText = static_cast<auth_pages::Notice*>(m_notice)->label();
    layout->addWidget(m_notice);

    // Created without a parent because the e-mail field below adopts it as its trailing control.
    m_send = new SendCodeButton([this] { spawn(sendCode()); });
    m_send->setObjectName(QStringLiteral("authSendCode"));
    m_email = new AuthField({l.authFieldEmail(),
                             icons::Glyph::mail,
                             false,
                             Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase,
                             {},
                             m_send,
                             {}},
                            column);
    m_email->edit()->setObjectName(QStringLiteral("authEmail"));
    layout->addWidget(m_email);

    m_code = new AuthField({l.authFieldEmailCode(),
                            icons::Glyph::shield,
                            false,
                            Qt::ImhDigitsOnly,
                            {},
                            nullptr,
                            l.authCodeHelperSpam()},
                           column);
    m_code->edit()->setObjectName(QStringLiteral("authCode"));
    layout->addWidget(m_code);

    m_password = new AuthField({signUp ? l.authFieldSetPassword() : l.authFieldNewPassword(),
                                icons::Glyph::lock,
                                true,
                                Qt::ImhNone,
                                {},
                                nullptr,
                                {}},
                               column);
    m_password->edit()->setObjectName(QStringLiteral("authPassword"));
    layout->addWidget(m_password);

    // Enter submits from here, and in a registration from the invite field too. The fields above
    // pass an empty callback, so Enter does nothing there.
    m_repeat = new AuthField({l.authFieldRepeatPassword(),
                              icons::Glyph::lock,
                              true,
                              Qt::ImhNone,
                              [this] { submitFromKey(); },
                              nullptr,
                              {}},
                             column);
    m_repeat->edit()->setObjectName(QStringLiteral("authRepeat"));
    layout->addWidget(m_repeat);

    if (signUp) {
        m_invite = new AuthField({l.authFieldInviteOptional(),
                                  icons::Glyph::tag,
                                  false,
                                  Qt::ImhNone,
                                  [this] { submitFromKey(); },
                                  nullptr,
                                  {}},
                                 column);
        m_invite->edit()->setObjectName(QStringLiteral("authInvite"));
        layout->addWidget(m_invite);
    }

    m_errorLabel = new glass::PlainLabel(column);
    m_errorLabel->setObjectName(QStringLiteral("authError"));
    // The panel's message is shown as it came, never as markup.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignHCenter);
    m_errorLabel->setFont(tokens::font(13, QFont::Medium));
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setWindowTextColor(m_errorLabel, tokens::kErrorRed);
    // Hidden rather than left empty, since a visible empty label would still take up a row and its
    // spacing.
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);

    m_submit = new AuthPrimaryButton(
        signUp ? l.authSubmitRegister() : l.authSubmitReset(), [this] { spawn(submit()); }, column);
    m_submit->setObjectName(QStringLiteral("authSubmit"));
    layout->addWidget(m_submit);
    // Room for the button's glow, which is drawn inside the column.
    layout->addSpacing(20);

    auto* box = new QWidget;
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(24, 12, 24, 32);
    boxLayout->addWidget(new ContentWidth(column, 440, box));
    boxLayout->addStretch(1);
    auto* scroll = verticalScroll(this);
    scroll->setWidget(box);
    // setWidget turns the fill on.
    box->setAutoFillBackground(false);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(bar);
    outer->addWidget(scroll, 1);

    // Has to come after all fields are built, because it reads them through state().
    refreshGuestParts();
    const QPointer<AuthPage> self(this);
    if (!GuestConfig::last()) {
        // The pointer is passed as a parameter, not captured: parameters are copied into the
        // coroutine's frame, whereas captures live in the lambda object, which is gone once this
        // statement ends and the coroutine may still be waiting.
        spawn([](QPointer<AuthPage> page) -> QCoro::Task<> {
            auto fetching = GuestConfig::fetch();
            const std::optional<GuestConfig> fetched = co_await std::move(fetching);
            // A failed fetch leaves the default settings in force; a null pointer means that the
            // page was closed in the meantime.
            if (fetched && page) page->refreshGuestParts();
        }(self));
    }
    const QString stored = Store::getEmail();
    if (!stored.isEmpty() && m_email->edit()->text().isEmpty()) m_email->edit()->setText(stored);
}

// Also runs after a normal finish(), where the result is already set, so SharedResult has to
// accept a second set without disturbing the first answer.
AuthPage::~AuthPage() {
    m_tickTimer.stop();
    // A page torn down with its window still owes its opener an answer.
    m_result.set(std::nullopt);
}

// Copies the fields, so a caller that waits on a request keeps the values it checked even if the
// user goes on typing.
AuthPageState AuthPage::state() const {
    AuthPageState s;
    s.mode = m_mode;
    s.guest = AuthPageState::currentGuest();
    s.email = m_email->edit()->text();
    s.password = m_password->edit()->text();
    s.repeat = m_repeat->edit()->text();
    s.code = m_code->edit()->text();
    if (m_invite) s.invite = m_invite->edit()->text();
    return s;
}

// Safe to repeat: each part is derived afresh from the settings. The code field and its send
// button appear and vanish together, and the notice needs both a registration and a non-empty
// whitelist.
void AuthPage::refreshGuestParts() {
    const AuthPageState s = state();
    const QString hint = s.suffixHint();
    m_noticeText->setText(hint);
    m_notice->setVisible(m_mode == AuthMode::signUp && !hint.isEmpty());
    const bool code = s.needsCode();
    m_code->setVisible(code);
    m_send->setVisible(code);
    if (m_invite) {
        m_invite->setLabel(s.guest.isInviteForce ? loc::L().authFieldInviteRequired()
                                                 : loc::L().authFieldInviteOptional());
    }
}

void AuthPage::setBusy(bool busy) {
    m_busy = busy;
    m_submit->setBusy(busy);
}

void AuthPage::setSending(bool sending) {
    m_sending = sending;
    m_send->setState(m_cooldown, m_sending);
}

// An empty text hides the label, which is how submit() and sendCode() clear an old message before
// a new request.
void AuthPage::setError(const QString& error) {
    m_error = error;
    m_errorLabel->setText(error);
    m_errorLabel->setVisible(!error.isEmpty());
}

void AuthPage::fail(const QString& text) {
    setError(text);
}

void AuthPage::snack(const LocText& text) {
    // The host is preferred because the message may be shown after finish() has hidden the page.
    // The page itself serves when there is no host or it has been destroyed.
    QWidget* context = m_host ? m_host.data() : this;
    message_bar::show(context, text, message_bar::Mode::replace);
}

void AuthPage::submitFromKey() {
    // A second request for the same address would go out, and the first to end would clear busy.
    if (m_busy) return;
    spawn(submit());
}

// Validates one snapshot, sends it and sorts the answer: unconfirmed first, then an error, then a
// sign-in that could not be stored. Each of these clears busy and keeps the page open with a
// message. A registration with a token closes as signed in; everything else closes with the e-mail
// so that the user can sign in.
QCoro::Task<> AuthPage::submit() {
    if (m_busy) co_return;
    const AuthPageState s = state();
    const bool code = s.needsCode();
    if (const std::optional<QString> problem = s.validate(code)) {
        fail(*problem);
        co_return;
    }
    setBusy(true);
    setError(QString());
    const QString email = s.email.trimmed();
    // Text left in a code field that has since been hidden is not sent; the request gets an empty
    // code instead.
    const QString codeText = code ? s.code.trimmed() : QString();
    QPointer<AuthPage> self(this);
    const bool signUp = m_mode == AuthMode::signUp;
    AuthResult result;
    if (signUp) {
        auto sending = Auth::registerAccount(email, s.password, codeText, s.invite.trimmed());
        result = co_await std::move(sending);
    } else {
        auto sending = Auth::resetPassword(email, s.password, codeText);
        result = co_await std::move(sending);
    }
    // The page may have been destroyed during the wait, so no member may be touched before this
    // test.
    if (!self) co_return;
    if (result.unconfirmed) {
        // Sending again would meet the account (or the new password) the first one made.
        setBusy(false);
        fail(signUp ? loc::L().authRegisterUnconfirmed() : loc::L().authResetUnconfirmed());
        co_return;
    }
    if (result.error) {
        setBusy(false);
        fail(*result.error);
        co_return;
    }
    if (signUp && result.token && !Store::saveAuth(*result.token, email)) {
        // The account is made, but the sign-in is not kept here: the form says so and stays.
        setBusy(false);
        fail(loc::L().authErrSignInNotSaved());
        co_return;
    }
    if (signUp && result.token) {
        // Still busy while the account's record is fetched: the page closes right after.
        auto snapshot = storeSnapshot(*result.token);
        co_await std::move(snapshot);
        if (!self) co_return;
        setBusy(false);
        finish(QString::fromLatin1(login_screen::kRegisteredLoggedIn));
        co_return;
    }
    setBusy(false);
    // finish() deletes the page later, not at once, and leaves m_host set, so the message can
    // still be shown on the host afterwards.
    finish(email);
    snack(signUp ? loc::L().authRegisterDoneLoginPlease() : loc::L().authResetDone());
}

// Has its own flag, so it does not wait for a submit or block one. It checks the address alone, as
// the other fields may still be empty at this point.
QCoro::Task<> AuthPage::sendCode() {
    if (m_sending) co_return;
    const AuthPageState s = state();
    const QString email = s.email.trimmed();
    if (!looksLikeEmail(email)) {
        fail(loc::L().authErrEmailFirst());
        co_return;
    }
    if (!s.guest.allowsEmail(email)) {
        fail(loc::L().authErrEmailNotAllowed(s.suffixHint()));
        co_return;
    }
    setSending(true);
    setError(QString());
    QPointer<AuthPage> self(this);
    auto sending = Auth::sendEmailCode(email);
    const AuthResult result = co_await std::move(sending);
    if (!self) co_return;
    setSending(false);
    if (result.unconfirmed) {
        // A code may be on its way, and a new one would void it: the wait applies as after a send.
        fail(loc::L().authCodeUnconfirmed());
        startCooldown();
        co_return;
    }
    // No cooldown starts after a definite error: setSending(false) has already restored the
    // button, so with the cooldown at 0 the user can try again at once.
    if (result.error) {
        fail(*result.error);
        co_return;
    }
    snack(loc::L().authCodeSent());
    startCooldown();
}

void AuthPage::startCooldown() {
    // Dropping the pending tick before the restart keeps two countdowns from running side by side
    // and taking off two per second.
    m_tickTimer.stop();
    m_cooldown = kCooldownSeconds;
    m_send->setState(m_cooldown, m_sending);
    m_tickTimer.start(1000, [this] { tick(); });
}

// Each tick arms the next one, so the chain ends by itself. From 60 the first tick shows 59 after
// a second, and the sixtieth reaches 0, which enables the button and arms nothing.
void AuthPage::tick() {
    m_cooldown = std::max(0, m_cooldown - 1);
    m_send->setState(m_cooldown, m_sending);
    if (m_cooldown > 0) m_tickTimer.start(1000, [this] { tick(); });
}

// The first answer wins: a later call, such as a submit ending after the user went back, returns
// at once. The page is detached and hidden before the result is set, so the opener resumes with
// the previous page already in place.
void AuthPage::finish(std::optional<QString> value) {
    if (m_result.isSet()) return;
    m_tickTimer.stop();
    detach();
    hide();
    deleteLater();
    m_result.set(std::move(value));
}

void AuthPage::detach() {
    auto* stack = qobject_cast<QStackedWidget*>(m_host.data());
    if (stack && stack->indexOf(this) >= 0) {
        // removeWidget() takes the page out of the stack without deleting it; finish() arranges
        // the deletion.
        stack->removeWidget(this);
        // The earlier page may have been destroyed or removed in the meantime. The stack then
        // keeps the page it chose itself.
        if (m_previous && stack->indexOf(m_previous) >= 0) stack->setCurrentWidget(m_previous);
    }
    if (m_host) m_host->removeEventFilter(this);
}

// Keys that a focused child ignores arrive here as well, so Escape can close the page from inside
// a field. It counts as going back.
void AuthPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        finish(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

void AuthPage::paintEvent(QPaintEvent*) {
    // The page may lie directly over a host that is still visible, so it has to cover its whole
    // area itself.
    QPainter(this).fillRect(rect(), tokens::color(tokens::kPage));
}

namespace {

// Keeps a page laid over a host that is no stack the size of that host.
class FollowHost : public QObject {
  public:
    // Owned by the page, so it goes with it, and Qt drops a destroyed filter from the host.
    FollowHost(QWidget* page, QWidget* host) : QObject(page), m_page(page) {
        host->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            m_page->setGeometry(static_cast<QWidget*>(watched)->rect());
        // False lets the host handle the resize itself as usual.
        return false;
    }

  private:
    QWidget* m_page;
};

}  // namespace

QCoro::Task<std::optional<QString>> AuthPage::open(QWidget* context, AuthMode mode) {
    QWidget* host = glass::overlayHost(context);
    auto* page = new AuthPage(mode);
    page->m_host = host;
    if (auto* stack = qobject_cast<QStackedWidget*>(host)) {
        // Must be read before the page becomes current, or detach() would have nothing to return
        // to.
        page->m_previous = stack->currentWidget();
        stack->addWidget(page);
        stack->setCurrentWidget(page);
    } else {
        page->setParent(host);
        page->setGeometry(host->rect());
        new FollowHost(page, host);
        // A widget given a new parent is hidden, so it must be shown explicitly. raise() then puts
        // it above all its siblings, which is why keepDialogsOnTop() comes last.
        page->show();
        page->raise();
        glass::keepDialogsOnTop(host);
    }
    page->m_email->edit()->setFocus();
    co_return co_await page->result();
}

AuthPage* AuthPage::current(const QWidget* context) {
    const QWidget* host = glass::overlayHost(context);
    for (AuthPage* page : host->findChildren<AuthPage*>(Qt::FindDirectChildrenOnly)) {
        // A finished page stays a child of the host until its deferred deletion runs, so one whose
        // result is set is passed over.
        if (!page->m_result.isSet()) return page;
    }
    if (auto* stack = qobject_cast<const QStackedWidget*>(host)) {
        for (int i = 0; i < stack->count(); ++i) {
            auto* page = qobject_cast<AuthPage*>(stack->widget(i));
            if (page && !page->m_result.isSet()) return page;
        }
    }
    return nullptr;
}
