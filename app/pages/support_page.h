#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

#include "app/async/async.h"
#include "app/async/clock.h"
#include "app/brand_config.h"
#include "app/webview/web_engine.h"

class QLabel;

// Account facts for the support agent, in the order the agent sees them.
using SupportMeta = std::vector<std::pair<QString, QString>>;

class SupportEntry {
  public:
    static bool visible(const BrandConfig& config);
    // Reads the stored account, then shows the chat over `context` and waits until it closes.
    static QCoro::Task<> open(QWidget* context, BrandConfig config);
    // "client" and "brand" always; plan, traffic and expiry only with a stored session.
    static SupportMeta meta(const BrandConfig& config);
    // Bytes as GiB with two decimals and " GB".
    static QString gb(qint64 bytes);
};

// The sign-in screen's support link; null for a brand without support.
QWidget* SupportTextLink(const BrandConfig& config, QWidget* parent = nullptr);

namespace support_window_windows {

// The chat service's base address: the build's setting unless a test put another.
QString chatBase();
void setChatBaseForTest(const QString& base);
QString hostedChatUrl(const QString& email, const QString& siteId);
QString buildCrispInjectJs(const QString& email, const QString& greetBase, const SupportMeta& meta,
                           const QString& nickname, bool reset, const QString& siteId);

// What the injected script reports through the console: the handler it calls writes
// kConsolePrefix + token + ":" + name + ":" + argument; any other console line is the page's own,
// and a name holds no ":".
inline constexpr char kConsolePrefix[] = "halvenor-chat:";
struct ScriptMessage {
    QString name;
    QString argument;
};
std::optional<ScriptMessage> parseConsoleMessage(const QString& message, const QString& token);

}  // namespace support_window_windows

struct SupportPageWindows {
    QString websiteId;
    QString greetBase;
    QString email;
    QString nickname;
    SupportMeta meta;
};

// The chat page: the hosted chat in an embedded view, the system browser when that fails.
class SupportPageWindowsState : public QWidget {
    Q_OBJECT
  public:
    static constexpr int64_t kLoadMs = 12000;
    static constexpr int64_t kReadyMs = 15000;
    // How long after the user's action in the view the page may open the browser, once.
    static constexpr int64_t kUserActionMs = 5000;

    explicit SupportPageWindowsState(SupportPageWindows page, QWidget* parent = nullptr);
    ~SupportPageWindowsState() override;

    // Shows the page over `context` and waits until it is closed.
    static QCoro::Task<> push(QWidget* context, SupportPageWindows page);

    void fallbackToBrowser(const QString& reason);
    void close();
    QCoro::Task<bool> closed() const { return m_closed.wait(); }

    // What the page's script reports; only heard while the view shows the chat service.
    void onScriptMessage(const QString& name, const QString& argument);

    bool loading() const { return m_loading; }
    bool webHidden() const { return m_webHidden; }
    bool crispReady() const { return m_crispReady; }
    const std::optional<QString>& failedUrl() const { return m_failedUrl; }
    web_engine::ChatView* view() const { return m_view.get(); }
    const SupportPageWindows& page() const { return m_page; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildView();
    void onConsoleMessage(const QString& message);
    void onLoadFinished();
    void onLoadFailed(const QString& description);
    bool onNavigation(const QUrl& url, bool mainFrame);
    // True, once, within kUserActionMs of the user's last action in the view.
    bool takeUserAction();
    bool showsChatService() const;
    void syncBody();

    SupportPageWindows m_page;
    QString m_token;
    bool m_loading = true;
    bool m_webHidden = false;
    bool m_fallingBack = false;
    bool m_crispReady = false;
    bool m_shown = true;
    // The monotonic time of the user's last action in the view not yet spent on an opening.
    std::optional<int64_t> m_userActionAt;
    std::optional<QString> m_failedUrl;
    OneShotTimer m_timer;
    QPointer<QWidget> m_host;
    QPointer<QWidget> m_previous;
    QWidget* m_body = nullptr;
    std::unique_ptr<web_engine::ChatView> m_view;
    QWidget* m_cover = nullptr;
    QWidget* m_failure = nullptr;
    SharedResult<bool> m_closed;
};
