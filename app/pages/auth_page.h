#pragma once

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

#include "app/async/async.h"
#include "app/async/clock.h"
#include "app/l10n/loc_text.h"
#include "app/pages/login_screen.h"
#include "app/panel/account_api.h"

class AuthField;
class AuthPrimaryButton;
class QLabel;
class SendCodeButton;

// What the registration or reset form holds, with the panel's sign-up settings it is checked
// against.
struct AuthPageState {
    AuthMode mode = AuthMode::signUp;
    GuestConfig guest = defaultGuest();
    QString email;
    QString password;
    QString repeat;
    QString code;
    QString invite;

    // Used until the panel's own settings have been fetched.
    static GuestConfig defaultGuest();
    // The last fetched settings, else the default.
    static GuestConfig currentGuest();

    bool needsCode() const;
    // The accepted providers as one line; empty without a whitelist.
    QString suffixHint() const;
    // The first problem with the form as the text to show; none when it may be sent.
    std::optional<QString> validate(bool needsCode) const;
};

// The registration and reset page. Opened over the app's navigator; it ends with an e-mail for
// the sign-in screen, login_screen::kRegisteredLoggedIn, or nothing when the user went back.
class AuthPage : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kCooldownSeconds = 60;
    static constexpr int64_t kSnapshotCapMs = 20000;

    explicit AuthPage(AuthMode mode, QWidget* parent = nullptr);
    ~AuthPage() override;

    // Lays a new page over the overlay host of `context` and waits for it to end.
    static QCoro::Task<std::optional<QString>> open(QWidget* context, AuthMode mode);
    // The page shown over the overlay host of `context`; null when none.
    static AuthPage* current(const QWidget* context);

    AuthMode mode() const { return m_mode; }
    // The form as it stands.
    AuthPageState state() const;
    bool busy() const { return m_busy; }
    bool sending() const { return m_sending; }
    int cooldown() const { return m_cooldown; }
    QString error() const { return m_error; }
    QCoro::Task<std::optional<QString>> result() const { return m_result.wait(); }

    QCoro::Task<> submit();
    QCoro::Task<> sendCode();
    void startCooldown();
    void fail(const QString& text);
    // Replaces any message bar of the app with this text.
    void snack(const LocText& text);
    // Ends the page with `value`; the page goes at the next turn of the event loop.
    void finish(std::optional<QString> value);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    // Enter in the last fields: nothing while a submit runs, as with the button.
    void submitFromKey();
    void setBusy(bool busy);
    void setSending(bool sending);
    void setError(const QString& error);
    // Follows the guest settings: the notice, the code field and the invite label.
    void refreshGuestParts();
    void tick();
    void detach();

    AuthMode m_mode;
    bool m_busy = false;
    bool m_sending = false;
    int m_cooldown = 0;
    QString m_error;
    OneShotTimer m_tickTimer;
    SharedResult<std::optional<QString>> m_result;
    QPointer<QWidget> m_host;
    QPointer<QWidget> m_previous;

    QWidget* m_notice;
    QLabel* m_noticeText;
    AuthField* m_email;
    SendCodeButton* m_send;
    AuthField* m_code;
    AuthField* m_password;
    AuthField* m_repeat;
    AuthField* m_invite = nullptr;
    QLabel* m_errorLabel;
    AuthPrimaryButton* m_submit;
};

namespace auth_pages {

// The amber-tinted box with an information icon over the accepted e-mail providers.
class Notice : public QWidget {
    Q_OBJECT
  public:
    explicit Notice(QWidget* parent = nullptr);
    QLabel* label() const { return m_label; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* m_label;
};

}  // namespace auth_pages
