#pragma once

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "app/async/async.h"
#include "app/async/clock.h"
#include "app/net/net_client.h"

// The port through which the gateway runs a script in the mounted web page.
class GatewayWebPort {
  public:
    virtual ~GatewayWebPort() = default;
    // Starts the script and does not wait for it.
    virtual void runJavaScript(const QString& script) = 0;
    // The origin (scheme://host[:port]) of the page the view holds now; empty when none.
    virtual QString currentOrigin() const = 0;
};

// The observable "mount the hidden web view" flag; the root gate is its only listener.
class WebFallbackSignal : public QObject {
    Q_OBJECT
  public:
    bool value() const { return m_value; }
    void set(bool value);
    bool hasListeners() const;

  signals:
    void changed(bool value);

  private:
    bool m_value = false;
};

// The panel's word that the signed-in session is over: a 401 or 403 with the panel's own message to
// a user call made with a token. Held, with the token it refused, until the sign-out clears it.
class SessionEndedSignal : public QObject {
    Q_OBJECT
  public:
    struct Ended {
        QString message;
        QString authorization;
    };
    const std::optional<Ended>& value() const { return m_value; }
    // The panel's message when the token it refused is `authorization`; none otherwise.
    std::optional<QString> messageFor(const QString& authorization) const;
    void latch(const QString& message, const QString& authorization);
    void clear() { m_value.reset(); }

  signals:
    void ended();

  private:
    std::optional<Ended> m_value;
};

// The one road from the app to the panel: the current base first, then every other base that
// passes a quick probe, and for requests made on the user's behalf a hidden web page as the last
// resort. Callers get (status, body) and never an exception; status 0 means no answer.
class AirportGateway : public QObject {
    Q_OBJECT
  public:
    using Headers = net_client::Headers;
    struct Response {
        int status = 0;
        QString body;
    };

    static constexpr const char* kProbePath = "/api/v1/guest/comm/config";
    static constexpr int64_t kProbeWaitMs = 2500;
    static constexpr int64_t kProbeDecisionMs = 12000;
    static constexpr int64_t kWebAnswerMs = 20000;
    static constexpr int64_t kWebReadyWaitMs = 25000;
    static constexpr int64_t kWebIdleMs = 90000;
    // An answer over its bound is final: no other base, no web page. The page stops reading at
    // the same bound, and a message from it longer than this (the body's text in JSON, with room
    // for escapes and the other members) is refused.
    static constexpr const char* kTooLarge = "gateway-too-large";
    static constexpr qsizetype kMaxWebMessageChars = 2 * net_client::kMaxAnswerBytes + 4096;

    static AirportGateway& instance();
    // Forgets everything (tests).
    static void resetForTest();

    void setBases(const QStringList& bases);
    void reprobe();
    QString baseUrl() const;
    QStringList orderedBases() const;
    static QStringList subscribeCandidates(const QString& address);

    // `path` is appended to a base, or used as it is when it starts with "http". A `sendOnce`
    // request (an order, a payment, a cancellation) takes another base or the web page only after
    // failures that surely never reached the panel (refused, unknown name, TLS, a challenge page);
    // any other failure comes back at once, so the panel never runs it twice.
    QCoro::Task<Response> request(QString path, Headers headers = {},
                                  QString method = QStringLiteral("GET"),
                                  std::optional<QString> body = std::nullopt,
                                  bool background = false, bool sendOnce = false);
    // A GET whose body is a JSON object, whatever the status; nothing otherwise.
    QCoro::Task<std::optional<QJsonObject>> json(QString path, Headers headers = {},
                                                 bool background = false);

    QString lastDiag() const { return m_lastDiag; }
    WebFallbackSignal& webFallbackSignal() { return m_signal; }
    SessionEndedSignal& sessionEndedSignal() { return m_sessionEnded; }
    bool webFallbackBlocked() const;
    int currentIndex() const { return m_index; }

    // The web page's side.
    void bind(GatewayWebPort* port, const QString& base);
    void markReady();
    void markWebExhausted();
    void releaseWeb(GatewayWebPort* port);
    void onMessage(const QString& text);

    // The page's answer to one request: {"id", "status", "body"}; nothing unless a JSON object.
    // A status is held within ±1e9; one that is no number is 0.
    struct WebMessage {
        QString id;
        int status = 0;
        QString body;
    };
    static std::optional<WebMessage> parseWebMessage(const QString& text);

  private:
    struct ProbeRun;

    QCoro::Task<Response> road(QString path, Headers headers, QString method,
                               std::optional<QString> body, bool background, bool sendOnce);
    void noteSessionEnded(const QString& path, const Headers& headers, const Response& response);
    QCoro::Task<> probeAll();
    QCoro::Task<> probeOne(std::shared_ptr<ProbeRun> run, int index);
    QCoro::Task<> awaitProbe();
    QCoro::Task<net_client::Outcome> attempt(QString base, QString path, Headers headers,
                                             QString method, std::optional<QString> body,
                                             bool sendOnce);
    QCoro::Task<Response> viaWeb(QString path, Headers headers, QString method,
                                 std::optional<QString> body,
                                 std::optional<net_client::Answer> best, bool sendOnce);
    QCoro::Task<GatewayWebPort*> ensureWebFallback();
    void warmUpWebFallback();
    void blockWebFallback();
    void scheduleWebIdleRelease();
    static Response orFailure(const std::optional<net_client::Answer>& best, const char* reason);
    static Response notResent(const QString& path);
    static Response tooLarge(const QString& path);

    QStringList m_bases;
    int m_index = 0;
    std::shared_ptr<SharedResult<bool>> m_probing;
    QString m_lastDiag;
    WebFallbackSignal m_signal;
    SessionEndedSignal m_sessionEnded;
    GatewayWebPort* m_port = nullptr;
    QString m_webBase;
    bool m_webReady = false;
    bool m_webExhausted = false;
    QHash<QString, std::shared_ptr<SharedResult<Response>>> m_pending;
    OneShotTimer m_idleTimer;
    std::optional<QDateTime> m_blockedUntil;
    int m_webFailures = 0;
};

// The origin of an address: scheme://host, with the port unless it is the scheme's default (http
// 80, https 443); empty when unparsable.
QString originOf(const QString& address);
