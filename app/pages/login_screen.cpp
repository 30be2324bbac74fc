/*
 * Builds the sign-in form and runs the sign-in against the panel. The constructor lays out the
 * form from the brand and whatever guest configuration is already known; the first paint then
 * queues one fetch that refreshes the notice and the register link. login() posts the two fields
 * under a time cap and turns the answer into a token or an error text. A token is stored first,
 * the plan record is fetched next, and only then does the logged-in callback run. Coroutines that
 * touch the screen after a wait hold a QPointer to it, since it may be destroyed meanwhile.
 */
#include "app/pages/login_screen.h"

#include <QAbstractButton>
#include <QAction>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

#include "app/async/async.h"
#include "app/diag/diag_log.h"
#include "app/l10n/loc.h"
#include "app/net/airport_gateway.h"
#include "app/net/net_client.h"
#include "app/pages/auth_controls.h"
#include "app/panel/account_api.h"
#include "app/panel/airport_session.h"
#include "app/panel/v2board.h"
#include "app/prefs/store.h"
#include "app/services/vpn_bridge.h"
#include "app/ui/glass_decor.h"
#include "app/ui/icons.h"
#include "app/ui/layout.h"
#include "app/ui/plain_label.h"
#include "app/ui/tokens.h"
#include "app/ui/zumo.h"

namespace login_screen {

std::optional<QString> readToken(const std::optional<QJsonObject>& answer) {
    if (!answer) return std::nullopt;
    const QJsonValue data = answer->value(QLatin1String("data"));
    // An answer like {"data":null,"message":"..."} ends here with no token, and login() goes on to
    // look for its message.
    if (!data.isObject()) return std::nullopt;
    const QJsonObject object = data.toObject();
    // A present "auth_data" decides, even when empty: "token" is then the subscription's.
    const QLatin1String key(object.contains(QLatin1String("auth_data")) ? "auth_data" : "token");
    const QString token = v2board::textOf(object.value(key));
    // With {"data":{"auth_data":"","token":"abc"}} the key is "auth_data", its text is empty and
    // the result is none; with {"data":{"token":"abc"}} the result is "abc".
    if (token.isEmpty()) return std::nullopt;
    return token;
}

std::optional<QJsonObject> tryDecodeJson(const QString& text) {
    return V2Board::decode(text);
}

QString fallbackError(int status, const QString& body) {
    // The body is tested before the status is used, so an HTML page counts as intercepted even
    // when it came with status 200.
    if (body.contains(QLatin1Char('<'))) return loc::L().authErrIntercepted();
    return loc::L().authErrLoginFailed(status, AirportGateway::instance().lastDiag());
}

QString kDefaultNotice() {
    return loc::L().authLoginNotice();
}

QString formBody(const QString& email, const QString& password) {
    // Encoding keeps the values inside their own fields: a raw "&" in a password such as "a&b"
    // would end the field there and start another one.
    return QStringLiteral("email=") + V2Board::queryComponent(email) +
           QStringLiteral("&password=") + V2Board::queryComponent(password);
}

}  // namespace login_screen

namespace {

using namespace login_screen;

// Works on a copy of the widget's palette, so the other colour roles stay as they were. Labels
// draw with WindowText and buttons with ButtonText; setting both lets one helper serve either
// kind.
void setTextAndButtonColor(QWidget* widget, QRgb color) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, tokens::color(color));
    pal.setColor(QPalette::ButtonText, tokens::color(color));
    widget->setPalette(pal);
}

// The mark at the top: the brand's image when it has one, else the mascot on its glowing tile.
class BrandLogo : public QWidget {
  public:
    static constexpr int kSize = 88;
    static constexpr qreal kRadius = 26;

    explicit BrandLogo(const QString& logoUrl, QWidget* parent = nullptr) : QWidget(parent) {
        setObjectName(QStringLiteral("brandLogo"));
        setFixedSize(kSize, kSize);
        // The layout has to exist before showMark() runs, which adds the mascot to it, possibly
        // from within this constructor.
        m_layers = new QStackedLayout(this);
        m_layers->setContentsMargins(0, 0, 0, 0);
        if (logoUrl.isEmpty()) {
            showMark(true);
            return;
        }
        // Set before the download starts, so that a paint arriving in the meantime draws the
        // placeholder gradient instead of nothing.
        m_loading = true;
        spawn(load(this, logoUrl));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        // Neither loading nor holding an image means showMark() has run, and the child widget
        // draws the tile. Otherwise this method paints the gradient while loading and the image
        // once it is there.
        if (!m_loading && m_image.isNull()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath frame;
        frame.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        if (m_image.isNull()) {
            // Stands in while the image loads.
            painter.fillPath(frame, QBrush(glass::brandGradient()));
            return;
        }
        painter.setClipPath(frame);
        // Scaling happens in device pixels and drawing in logical ones, which keeps the logo sharp
        // on dense screens. At ratio 2 the tile is 176 pixels square, so a 400x200 image becomes
        // 352x176, or 176x88 logical. It is drawn from x = (88 - 176) / 2 = -44, and the clip path
        // cuts off both sides evenly.
        const QPixmap scaled = m_image.scaled(
            size() * devicePixelRatioF(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        const QSizeF logical = QSizeF(scaled.size()) / devicePixelRatioF();
        painter.drawPixmap(
            QRectF(QPointF((width() - logical.width()) / 2, (height() - logical.height()) / 2),
                   logical),
            scaled, QRectF(scaled.rect()));
    }

  private:
    // A logo is a small image: the download is bounded like every other, so a server cannot make
    // the app read and decode more.
    static constexpr qsizetype kMaxLogoBytes = 2 * 1024 * 1024;

    // Static, with its arguments taken by value: the coroutine owns the address and a guarded
    // pointer, and needs no living widget while the download runs.
    static QCoro::Task<> load(QPointer<BrandLogo> self, QString url) {
        const std::optional<QByteArray> bytes = co_await net_client::download(url, kMaxLogoBytes);
        if (!self) co_return;
        QPixmap image;
        // A failed download and bytes that are no readable image end the same way, with the mascot
        // and no glow. On success m_loading stays true, which does no harm to painting because
        // m_image is then set.
        if (bytes && image.loadFromData(*bytes)) {
            self->m_image = image;
            self->update();
        } else {
            self->showMark(false);
        }
    }

    // Runs at most once for a logo: from the constructor when there is no address, or after a load
    // that failed. Clearing m_loading stops paintEvent() from drawing the gradient underneath the
    // mark.
    void showMark(bool glow) {
        m_loading = false;
        auto* mark = new ZumoLogo(kSize, ZumoMood::logo, true, this);
        mark->setObjectName(QStringLiteral("brandMark"));
        mark->setCornerRadius(kRadius);
        // On the frame, whose parent leaves the glow room to spread.
        if (glow) new glass::ShadowCaster(this, kRadius, tokens::kGlow(0.3));
        m_layers->addWidget(mark);
        m_layers->setCurrentWidget(mark);
        update();
    }

    QStackedLayout* m_layers;
    QPixmap m_image;
    bool m_loading = false;
};

// A labelled input with a leading icon.
QWidget* loginField(const QString& label, icons::Glyph glyph, QLineEdit* edit) {
    // The box has no parent yet; the caller's layout adopts it. Adding the edit to the inner
    // layout also moves the edit from its first parent into this box.
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* caption = new glass::PlainLabel(label, box);
    caption->setFont(tokens::font(13, QFont::DemiBold));
    setTextAndButtonColor(caption, tokens::kInk);
    caption->setBuddy(edit);
    edit->setFont(tokens::font(15));
    edit->setMinimumHeight(50);
    edit->addAction(icons::icon(glyph, tokens::color(tokens::kMuted), 20),
                    QLineEdit::LeadingPosition);
    layout->addWidget(caption);
    layout->addWidget(edit);
    return box;
}

// A text button in the accent colour.
QPushButton* textLink(const QString& text, const QString& name) {
    // Created without a parent, so the caller must add it to a layout, which then gives it its
    // owner.
    auto* link = new QPushButton(text);
    link->setObjectName(name);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setFont(tokens::font(13.5, QFont::DemiBold));
    link->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; "
                                       "padding: 6px 2px; color: %1; }"
                                       "QPushButton:hover { text-decoration: underline; }")
                            .arg(tokens::color(tokens::kBrandBlue).name()));
    return link;
}

}  // namespace

namespace {

// Where the screen starts: the stored e-mail and the panel's sign-up settings.
QCoro::Task<> start(QPointer<LoginScreen> screen, std::function<void()> refresh) {
    auto fetching = GuestConfig::fetch();
    const std::optional<GuestConfig> config = co_await std::move(fetching);
    // The fetched value only tells that the fetch succeeded; refresh() reads the settings through
    // GuestConfig::last(). The screen is checked first because the callback holds a plain pointer
    // to it.
    if (config && screen) refresh();
}

// The first record of the account, so the shell opens with the plan; a late or bad answer is
// left to the shell's own refresh.
QCoro::Task<> storeSubscribeSnapshot(QString token) {
    // The token is sent exactly as the panel gave it, with no scheme word such as "Bearer" in
    // front.
    const net_client::Headers headers{{QStringLiteral("Authorization"), token}};
    auto fetching =
        AirportGateway::instance().json(QString::fromLatin1(kSubscribePath), headers, false);
    auto capped = withTimeout(std::move(fetching), kSnapshotCapMs);
    // Two layers of optional: the outer one is empty when the cap of 20 seconds ran out, the inner
    // one when the answer gave no JSON object.
    const std::optional<std::optional<QJsonObject>> reply = co_await std::move(capped);
    if (!reply || !*reply) co_return;
    // Reading and saving the record may fail without undoing the sign-in. Both failures are only
    // logged, so login() still goes on to open the shell.
    try {
        if (const auto session = AirportSession::fromSubscribeApi(**reply);
            session && !Store::saveSession(session->toJson())) {
            DiagLog::add(QStringLiteral("登录: 订阅数据没写进文件(不影响登录,进去后会自己补)"));
        }
    } catch (const std::exception& error) {
        DiagLog::add(QStringLiteral("登录: 订阅数据解析失败(不影响登录,进去后会自己补):") +
                     QString::fromUtf8(error.what()));
    }
}

}  // namespace

QWidget* LoginScreen::leftOnBox(QWidget* parent) {
    // The three m_leftOn members stay null unless this has run. Only the button made here starts
    // turnOffLeftConnection(), so that method can use them without checking.
    m_leftOn = new QWidget(parent);
    m_leftOn->setObjectName(QStringLiteral("loginLeftOn"));
    auto* layout = new QVBoxLayout(m_leftOn);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_leftOnText = new glass::PlainLabel(loc::L().authConnectionLeftOn(), m_leftOn);
    m_leftOnText->setObjectName(QStringLiteral("loginLeftOnText"));
    m_leftOnText->setTextFormat(Qt::PlainText);
    m_leftOnText->setWordWrap(true);
    m_leftOnText->setAlignment(Qt::AlignHCenter);
    m_leftOnText->setFont(tokens::font(13, QFont::Medium));
    setTextAndButtonColor(m_leftOnText, tokens::kErrorRed);
    layout->addWidget(m_leftOnText);
    m_leftOnOff = textLink(loc::L().disconnect(), QStringLiteral("loginLeftOnOff"));
    layout->addWidget(m_leftOnOff, 0, Qt::AlignHCenter);
    connect(m_leftOnOff, &QPushButton::clicked, this, [this] { spawn(turnOffLeftConnection()); });
    return m_leftOn;
}

QCoro::Task<> LoginScreen::turnOffLeftConnection() {
    QPointer<LoginScreen> self(this);
    // Disabled for the whole wait, so that a second click cannot start another stop while the
    // first is running.
    m_leftOnOff->setEnabled(false);
    m_leftOnText->setText(loc::L().vpnStatusDisconnecting());
    auto stop = VpnBridge::stopWithoutAccount();
    const bool down = co_await std::move(stop);
    // Nothing of the screen, its labels included, may be touched after the wait unless it still
    // exists.
    if (!self) co_return;
    // Enabled again before the result is looked at: if the connection is still up, the user can
    // try once more from the same button.
    m_leftOnOff->setEnabled(true);
    if (down) {
        m_leftOn->hide();
        co_return;
    }
    m_leftOnText->setText(loc::L().authConnectionStillOn());
}

LoginScreen::LoginScreen(BrandConfig config, std::function<void()> onLoggedIn, Links links,
                         QWidget* parent)
    : QWidget(parent),
      m_config(std::move(config)),
      m_onLoggedIn(std::move(onLoggedIn)),
      m_links(std::move(links)) {
    setObjectName(QStringLiteral("loginScreen"));
    const AppLoc& l = loc::L();

    // Has no parent until it is handed to ContentWidth below. Its vertical policy keeps it from
    // growing beyond its size hint, leaving spare height to the stretches around it.
    auto* column = new QWidget;
    column->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addWidget(new BrandLogo(m_config.logoUrl, column), 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    // From here on m_config is read, not the parameter, whose contents were moved into the member.
    auto* title = new GradientText(
        m_config.airportName.isEmpty() ? m_config.appName : m_config.airportName, column);
    title->setObjectName(QStringLiteral("loginTitle"));
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    m_notice = new glass::PlainLabel(column);
    m_notice->setObjectName(QStringLiteral("loginNotice"));
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setAlignment(Qt::AlignHCenter);
    m_notice->setFont(tokens::font(13));
    setTextAndButtonColor(m_notice, tokens::kMuted);
    layout->addWidget(m_notice);
    layout->addSpacing(28);
    // Asked once, while the form is being built. Without a remaining connection the row is not
    // created at all, rather than created and hidden.
    if (VpnBridge::leftOn()) {
        layout->addWidget(leftOnBox(column));
        layout->addSpacing(20);
    }

    m_email = new QLineEdit(column);
    m_email->setObjectName(QStringLiteral("loginEmail"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    layout->addWidget(loginField(l.authFieldAccountEmail(), icons::Glyph::mail, m_email));
    layout->addSpacing(16);
    m_password = new QLineEdit(column);
    m_password->setObjectName(QStringLiteral("loginPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    layout->addWidget(loginField(l.authFieldPassword(), icons::Glyph::lock, m_password));
    layout->addSpacing(14);

    m_errorLabel = new glass::PlainLabel(column);
    m_errorLabel->setObjectName(QStringLiteral("loginError"));
    // The panel's message is shown as it came, never as markup.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignHCenter);
    m_errorLabel->setFont(tokens::font(13, QFont::Medium));
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextAndButtonColor(m_errorLabel, tokens::kErrorRed);
    // Hidden until setError() receives a text, so an empty error line takes up no room.
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);
    layout->addSpacing(14);

    m_button = new AuthPrimaryButton(l.authLoginButton(), {}, column);
    m_button->setObjectName(QStringLiteral("loginButton"));
    layout->addWidget(m_button);
    layout->addSpacing(12);

    // m_register and m_registerSpace are created together in this branch and stay null otherwise.
    // refreshGuestParts() relies on that when it checks only the first of them.
    if (m_links.openAuth) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        m_register = textLink(l.authRegisterTitle(), QStringLiteral("loginRegister"));
        m_registerSpace = new QWidget(column);
        row->addWidget(m_register);
        row->addWidget(m_registerSpace);
        row->addStretch(1);
        QPushButton* forgot = textLink(l.authForgotPassword(), QStringLiteral("loginForgot"));
        row->addWidget(forgot);
        layout->addLayout(row);
        connect(m_register, &QPushButton::clicked, this,
                [this] { spawn(openAuth(AuthMode::signUp)); });
        connect(forgot, &QPushButton::clicked, this, [this] { spawn(openAuth(AuthMode::reset)); });
    }
    if (m_links.supportLink && !m_config.crispId.isEmpty()) {
        // The callback may return null, and then not even the spacing is added.
        if (QWidget* support = m_links.supportLink(m_config)) {
            layout->addSpacing(8);
            layout->addWidget(support, 0, Qt::AlignHCenter);
        }
    }

    // Centred in the window while it fits, scrolled when it does not.
    auto* box = new QWidget;
    box->setAutoFillBackground(false);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(24, 32, 24, 32);
    // Equal stretches above and below share the spare height, which centres the form vertically.
    boxLayout->addStretch(1);
    boxLayout->addWidget(new ContentWidth(column, 440, box));
    boxLayout->addStretch(1);
    auto* scroll = verticalScroll(this);
    scroll->setWidget(box);
    // QScrollArea::setWidget() turns the widget's background filling on, so it has to be switched
    // off again after the hand-over; the earlier call alone would be undone.
    box->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    connect(m_button, &QAbstractButton::clicked, this, &LoginScreen::startLogin);
    connect(m_password, &QLineEdit::returnPressed, this, &LoginScreen::startLogin);

    // Must come after the notice and the links exist. It fills them from the last known guest
    // configuration, so the form is complete before any fetch has answered.
    refreshGuestParts();
    const QString stored = Store::getEmail();
    if (!stored.isEmpty()) m_email->setText(stored);
}

bool LoginScreen::event(QEvent* event) {
    // The panel's guest configuration is asked for once the form is on screen: the first frame
    // waits for nothing on the network.
    if (event->type() == QEvent::Paint && !m_guestAsked) {
        // Set before the timer fires, because several paints can arrive first and each would
        // otherwise queue a fetch of its own.
        m_guestAsked = true;
        // With the screen as its context, the queued call is dropped if the screen is destroyed
        // before the event loop reaches it.
        QTimer::singleShot(0, this, [this] {
            spawn(start(QPointer<LoginScreen>(this), [this] { refreshGuestParts(); }));
        });
    }
    return QWidget::event(event);
}

QString LoginScreen::notice() const {
    const auto& guest = GuestConfig::last();
    // Trimmed first, so a description of nothing but blanks counts as missing and gives the
    // default notice.
    const QString description = guest ? guest->appDescription.trimmed() : QString();
    return description.isEmpty() ? kDefaultNotice() : description;
}

void LoginScreen::refreshGuestParts() {
    m_notice->setText(notice());
    if (!m_register) return;
    // The panel wants a captcha for sign-ups, which this app cannot show.
    const bool captcha = GuestConfig::last() && GuestConfig::last()->isRecaptcha;
    // Exactly one of the two is shown at a time: the empty widget takes the link's place in the
    // row when sign-up is not offered.
    m_register->setVisible(!captcha);
    m_registerSpace->setVisible(captcha);
}

void LoginScreen::startLogin() {
    // Enter as well as the button: two sign-ins at once would each store a token, an e-mail and
    // a plan record, possibly of two accounts.
    if (m_busy) return;
    spawn(login());
}

void LoginScreen::setBusy(bool busy) {
    m_busy = busy;
    m_button->setBusy(busy);
}

void LoginScreen::setError(const QString& error) {
    m_error = error;
    m_errorLabel->setText(error);
    m_errorLabel->setVisible(!error.isEmpty());
}

QCoro::Task<> LoginScreen::login() {
    // Checked here as well as in startLogin(), because login() is public and can be called
    // directly.
    if (m_busy) co_return;
    // Blanks around the e-mail are dropped, and the trimmed form is also what gets stored. The
    // password is left untouched, since a blank may belong to it.
    const QString email = m_email->text().trimmed();
    const QString password = m_password->text();
    if (email.isEmpty() || password.isEmpty()) {
        setError(loc::L().authErrEmptyCredentials());
        co_return;
    }
    // Everything from here to the end runs with the screen busy, including the plan fetch. The two
    // caps add up to 75 + 20 = 95 seconds at most for the network waits they cover.
    setBusy(true);
    setError(QString());
    QPointer<LoginScreen> self(this);
    try {
        const net_client::Headers headers{
            {QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded")}};
        auto sending =
            AirportGateway::instance().request(QString::fromLatin1(kLoginPath), headers,
                                               QStringLiteral("POST"), formBody(email, password));
        auto capped = withTimeout(std::move(sending), kLoginCapMs);
        const std::optional<AirportGateway::Response> answer = co_await std::move(capped);
        // A timeout is turned into an ordinary response with status 0 and a marker body, which the
        // comparison below recognises before any decoding.
        const AirportGateway::Response response =
            answer.value_or(AirportGateway::Response{0, QString::fromLatin1(kTimeoutBody)});

        // Exactly one of these two ends up set: a timeout or an answer without a token sets the
        // failure, anything else sets the token. The last branch below depends on this when it
        // dereferences the failure unchecked.
        std::optional<QString> failure;
        std::optional<QString> token;
        if (response.body == QLatin1String(kTimeoutBody)) {
            failure = loc::L().authErrLoginTimeout();
        } else {
            const std::optional<QJsonObject> decoded = tryDecodeJson(response.body);
            token = readToken(decoded);
            if (!token) {
                QString message;
                // The panel's own words come first: "message", then "msg", and only when both are
                // empty the general text from fallbackError().
                if (decoded) {
                    message = v2board::textOf(decoded->value(QLatin1String("message")));
                    if (message.isEmpty())
                        message = v2board::textOf(decoded->value(QLatin1String("msg")));
                }
                failure =
                    message.isEmpty() ? fallbackError(response.status, response.body) : message;
            }
        }
        // Saving does not depend on the screen still being there. The token and e-mail must be
        // stored before the callback runs, since the shell looks for the token in the store.
        if (token && !Store::saveAuth(*token, email)) {
            // Signed in with the panel but not here: the shell would find no token, or an
            // earlier account's.
            if (self) setError(loc::L().authErrSignInNotSaved());
        } else if (token) {
            auto snapshot = storeSubscribeSnapshot(*token);
            co_await std::move(snapshot);
            // The callback may replace this screen, which is why the guard is tested again before
            // the busy state is cleared.
            if (self) m_onLoggedIn();
        } else if (self) {
            setError(*failure);
        }
    } catch (...) {
        // Without this an exception would leave m_busy set, and every later attempt would return
        // at once. It is then passed on to whoever awaits the task.
        if (self) setBusy(false);
        throw;
    }
    if (self) setBusy(false);
}

QCoro::Task<> LoginScreen::openAuth(AuthMode mode) {
    if (!m_links.openAuth) co_return;
    QPointer<LoginScreen> self(this);
    auto opening = m_links.openAuth(this, mode);
    const std::optional<QString> back = co_await std::move(opening);
    // None means the page was left without a result, and the fields keep what was typed.
    if (!self || !back) co_return;
    // Registration has already signed the user in, so this path opens the shell directly, without
    // login() and without storing anything here.
    if (*back == QLatin1String(kRegisteredLoggedIn)) {
        m_onLoggedIn();
        co_return;
    }
    m_email->setText(*back);
    // The password typed before need not fit the account that came back, so it has to be entered
    // anew.
    m_password->clear();
}
