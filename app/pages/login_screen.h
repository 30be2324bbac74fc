#pragma once

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/brand_config.h"

class QLabel;
class QLineEdit;
class QPushButton;
class AuthPrimaryButton;

// The two pages the sign-in screen leads to.
enum class AuthMode { signUp, reset };

namespace login_screen {

inline constexpr const char* kLoginPath = "/api/v1/passport/auth/login";
inline constexpr const char* kSubscribePath = "/api/v1/user/getSubscribe";
// The body of a sign-in that did not answer within its cap.
inline constexpr const char* kTimeoutBody = "__req_timeout__";
// What the registration page returns when it signed the user in itself.
inline constexpr const char* kRegisteredLoggedIn = "__registered_logged_in__";
inline constexpr int64_t kLoginCapMs = 75000;
inline constexpr int64_t kSnapshotCapMs = 20000;

// The token in a decoded answer: "data"."auth_data" when the key is there, else "data"."token",
// as text; none when "data" is no object, the key is missing or its text is empty.
std::optional<QString> readToken(const std::optional<QJsonObject>& answer);
// The text as a JSON object; none when it does not decode to one.
std::optional<QJsonObject> tryDecodeJson(const QString& text);
// The error for an answer with neither token nor message: a body holding "<" is a page from
// something between the app and the panel; anything else names the status and the gateway's
// last diagnostic.
QString fallbackError(int status, const QString& body);
// The notice shown when the panel has no app description.
QString kDefaultNotice();
// The sign-in form: both values encoded as query components, a blank as "+".
QString formBody(const QString& email, const QString& password);

}  // namespace login_screen

// The first screen in panel mode while no token is stored: e-mail and password, the sign-in
// against the panel, and the ways to the registration and reset pages and the support chat.
class LoginScreen : public QWidget {
    Q_OBJECT
  public:
    // What the screen leads to but does not own. Without `openAuth` the register and reset links
    // are left out; without `supportLink` there is no support link.
    struct Links {
        // Opens the registration or reset page over `context` and gives back what it returned:
        // an e-mail, kRegisteredLoggedIn, or nothing.
        std::function<QCoro::Task<std::optional<QString>>(QWidget* context, AuthMode mode)>
            openAuth;
        // The support link for the brand; only asked when the brand has a support-chat site id.
        std::function<QWidget*(const BrandConfig& config)> supportLink;
    };

    LoginScreen(BrandConfig config, std::function<void()> onLoggedIn, Links links = {},
                QWidget* parent = nullptr);

    // The sign-in with what the fields hold. Does nothing while one runs.
    QCoro::Task<> login();
    QCoro::Task<> openAuth(AuthMode mode);

    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    // The error line under the fields; empty hides it.
    void setError(const QString& error);
    // The panel's app description when it has one, else the default notice.
    QString notice() const;

  protected:
    bool event(QEvent* event) override;

  private:
    QCoro::Task<> storeSnapshot(QString token);
    void startLogin();
    void setBusy(bool busy);
    // Follows the last guest configuration: the notice and the register link.
    void refreshGuestParts();
    // A connection a sign-out could not take down: said, and turned off from here.
    QWidget* leftOnBox(QWidget* parent);
    QCoro::Task<> turnOffLeftConnection();

    BrandConfig m_config;
    std::function<void()> m_onLoggedIn;
    Links m_links;
    bool m_busy = false;
    bool m_guestAsked = false;
    QString m_error;

    QLabel* m_notice;
    QWidget* m_leftOn = nullptr;
    QLabel* m_leftOnText = nullptr;
    QPushButton* m_leftOnOff = nullptr;
    QLineEdit* m_email;
    QLineEdit* m_password;
    QLabel* m_errorLabel;
    AuthPrimaryButton* m_button;
    QPushButton* m_register = nullptr;
    QWidget* m_registerSpace = nullptr;
};
