#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>

#include "app/async/clock.h"
#include "app/net/airport_gateway.h"

#include "app/webview/web_engine.h"

class WindowsGatewayWeb;

class WindowsWebPort : public GatewayWebPort {
  public:
    explicit WindowsWebPort(WindowsGatewayWeb& owner) : m_owner(owner) {}
    void runJavaScript(const QString& script) override;
    QString currentOrigin() const override;

  private:
    WindowsGatewayWeb& m_owner;
};

// The hidden web page through which the gateway reaches a panel behind a challenge: it walks the
// panel bases until one root page loads and does not look blocked, then serves the gateway's
// requests from inside that page. Exists only while mounted; destroying it releases the port.
class WindowsGatewayWeb : public QObject {
    Q_OBJECT
  public:
    static constexpr int64_t kLoadCapMs = 12000;
    static constexpr int64_t kRoundPauseMs = 5000;
    static constexpr int kExtraRounds = 3;
    static constexpr int64_t kSettleMs = 1000;

    // Makes the page, or null with the reason; the default is the web engine's hidden page on
    // the gateway's own profile.
    using PageFactory = std::function<std::unique_ptr<web_engine::HiddenPage>(
        web_engine::HiddenPage::Hooks hooks, QString* error)>;

    explicit WindowsGatewayWeb(QStringList bases, PageFactory makePage = {},
                               QObject* parent = nullptr);
    ~WindowsGatewayWeb() override;

    GatewayWebPort& port() { return m_port; }
    // The page while there is one; none after a failure.
    web_engine::HiddenPage* page() const { return m_page.get(); }

  private:
    friend class WindowsWebPort;

    void boot();
    void fail(const QString& reason);
    QStringList urls() const;
    void loadNextUntried();
    void load(const QString& base);
    void tryNext();
    void onFinished(bool ok);
    void onRenderProcessGone(int status, int exitCode);
    void onPosted(const QString& message);
    void dropPage();
    void evalNoWait(const QString& script);
    QString pageOrigin() const;

    QStringList m_bases;
    PageFactory m_makePage;
    WindowsWebPort m_port{*this};
    std::unique_ptr<web_engine::HiddenPage> m_page;
    QString m_boundBase;
    QSet<QString> m_tried;
    bool m_loaded = false;
    bool m_disposed = false;
    bool m_failed = false;
    int m_rounds = 0;
    OneShotTimer m_loadTimer;
    OneShotTimer m_retryTimer;
    OneShotTimer m_settleTimer;
};

namespace gateway_web {

std::unique_ptr<WindowsGatewayWeb> buildGatewayWeb(const QStringList& bases);

// The root gate's share of the web fallback: listens to the gateway's signal and keeps the hidden
// page mounted exactly while it is true.
class GatewayWebMount : public QObject {
    Q_OBJECT
  public:
    explicit GatewayWebMount(QStringList bases, QObject* parent = nullptr);
    bool mounted() const { return m_web != nullptr; }
    WindowsGatewayWeb* web() const { return m_web.get(); }

  private:
    void apply(bool on);

    QStringList m_bases;
    std::unique_ptr<WindowsGatewayWeb> m_web;
};

}  // namespace gateway_web
