#pragma once

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

class QSocketNotifier;

// One request and its answer over libcurl, driven by the UI event loop: the loop watches the
// client's sockets and runs its timer, and every byte an answer brings goes through a callback of
// ours on that loop, which refuses the first byte past the answer's bound. Nothing reads ahead of
// the loop, however busy it is. Redirects are not followed here: each is one request of its own.
namespace net_client {

class CookieStore;
class Transfer;

// One curl multi handle: connections are kept and reused between its requests. Destroying it ends
// every request still running on it, as a failure ("client closed").
class Client : public QObject {
    Q_OBJECT
  public:
    // A server that sends nothing for `stallTimeoutMs` (real time), while connecting or after, ends
    // the request. Cookies are kept in `cookies` when given.
    explicit Client(int64_t stallTimeoutMs, CookieStore* cookies = nullptr);
    ~Client() override;

    int64_t stallTimeoutMs() const { return m_stallMs; }
    CookieStore* cookies() const { return m_cookies; }

  private:
    friend struct ClientAccess;
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };
    bool start(const std::shared_ptr<Transfer>& transfer, QString* error);
    void cancel(Transfer* transfer, const QString& why);
    // Tells an ended request's waiter from the event loop; the client keeps the request until then.
    void deliver(const std::shared_ptr<Transfer>& transfer);
    void watch(qintptr socket, int what);
    void act(qintptr socket, int events);
    void collect();

    int64_t m_stallMs;
    CookieStore* m_cookies;
    void* m_multi = nullptr;
    QTimer m_timer;
    QHash<qintptr, Watch> m_watches;
    QHash<void*, std::shared_ptr<Transfer>> m_running;
    QHash<Transfer*, std::shared_ptr<Transfer>> m_delivering;
};

struct HopRequest {
    QUrl url;
    QByteArray method = "GET";
    // Sent as they stand, in order.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;  // sent when not empty
    qsizetype maxBodyBytes = 0;
    // On a new connection of its own: curl sends a request again by itself when a reused
    // connection turns out to be closed, which a request that may be sent only once refuses.
    bool freshConnection = false;
    // Sent only when the server's address is a public one.
    bool publicPeerOnly = false;
    int64_t capMs = 15000;  // on the app clock
    int64_t realCapMs = 0;  // a cap of curl's own in real time; 0: none
};

struct HopResult {
    std::optional<int> status;  // the answer's, once all of it arrived (or a redirect's head)
    // The request may have reached the server: it went out, or an answer came.
    bool sent = false;
    std::optional<QByteArray> location;  // a redirect's "Location"; its body is not read
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;  // of the answer; names in lower case
    QHostAddress peer;                             // the server's address, when connected
    bool tooLarge = false;
    QString error;  // why there is no answer

    QByteArray header(const QByteArray& name) const;
    QList<QByteArray> headerValues(const QByteArray& name) const;
};

QCoro::Task<HopResult> runHop(Client& client, HopRequest request);

// Loopback, private, link-local, shared and unspecified addresses: a public server's redirect
// never leads there.
bool isLocalAddress(const QHostAddress& address);

// Tests: `address` counts as public; an empty list restores the rule.
void treatAsPublicForTest(const QList<QHostAddress>& addresses);
// Tests: certificates in PEM the clients trust besides the system's; empty restores the system's.
void trustForTest(const QByteArray& pem);

}  // namespace net_client
