#pragma once

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "app/net/net_cookies.h"
#include "app/net/net_transfer.h"

// The app's one network layer: every panel request and subscription download goes through it.
// Every answer's Date header also gives a rough measure of how far the local clock is off.
namespace net_client {

using Headers = QList<QPair<QString, QString>>;

// Changes once, at start, when the runner tells the version.
extern QString kClientUserAgent;
extern QString appVersionName;

// Local clock minus server clock in whole seconds (positive: the local clock is ahead).
extern std::optional<int64_t> clockSkewSeconds;
// "ntp" from the clock check, "http" from a Date header.
extern std::optional<QString> clockSkewSource;
extern std::optional<QDateTime> clockSkewMeasuredAt;

inline constexpr int64_t kConnectTimeoutMs = 12000;
inline constexpr int64_t kAttemptCapMs = 15000;
inline constexpr int kAttempts = 2;
// The most an answer's body may hold unless its request says otherwise: panel answers (plans,
// notices, the update check), probes and the brand configuration are a few hundred KiB at most.
inline constexpr qsizetype kMaxAnswerBytes = 2 * 1024 * 1024;

struct Answer {
    int status = 0;
    QString body;           // malformed UTF-8 replaced
    bool validUtf8 = true;  // false when the body held malformed UTF-8
};

struct AttemptResult {
    std::optional<Answer> answer;  // nothing when the attempt failed
    std::optional<QString> date;   // the response's "date" header
    QString error;                 // why it failed
    // The failure happened before the request could reach the server: a refused connection, an
    // unknown name, a failed TLS handshake, an unusable address. Once any server of the exchange
    // answered with a status, the request was sent, whatever came after.
    bool unsent = false;
    // The body passed its bound, by its declared length or as it arrived: the transfer was cut.
    bool tooLarge = false;
};

struct RequestOptions {
    QString method = QStringLiteral("GET");
    std::optional<QString> body;
    std::function<void(const QString&)> onDiag;
    // The request has effects (an order, a payment): it goes out again only when the first try
    // surely never reached the server, and it follows no redirect.
    bool sendOnce = false;
    qsizetype maxBodyBytes = kMaxAnswerBytes;
    // Headers that, like "Authorization", "Cookie" and "Proxy-Authorization", stay with the origin
    // the request was addressed to: a redirect to another origin goes there without them.
    QStringList secretHeaders;
};

// What came of a request: the answer, or nothing and whether it surely never reached the server.
struct Outcome {
    std::optional<Answer> answer;
    bool unsent = false;
    bool tooLarge = false;  // the body passed the request's bound; not asked again
};

Headers mergedHeaders(const Headers& extra);

// A client is freed from the event loop, never at once: the last code to run with it is often a
// coroutine resumed by one of its own requests.
struct LaterDelete {
    void operator()(QObject* object) const;
};
using IoClient = std::unique_ptr<Client, LaterDelete>;

// The shared client keeps the servers' cookies (net_cookies.h); a fresh one keeps none.
Client& sharedIoClient();
IoClient makeIoClient(int64_t connectTimeoutMs = kConnectTimeoutMs);
void dropSharedClients();

// One attempt, capped at 15 seconds for sending, redirects and reading together. A body over
// `maxBodyBytes` (declared, as it arrives, or as it inflates) ends the transfer at once and fails
// the attempt as too large. An answer is there only when all of it arrived: a transfer that failed
// after the status (a connection closed early, a compressed body whose stream did not end) fails
// the attempt. Redirects are followed within the rules of `exchange` (net_client.cpp).
QCoro::Task<AttemptResult> httpOnce(Client& client, QString url, QString method, Headers headers,
                                    std::optional<QString> body, bool sendOnce = false,
                                    qsizetype maxBodyBytes = kMaxAnswerBytes,
                                    QStringList secretHeaders = {});

// One GET of raw bytes (an image) on the shared client, within 15 seconds and `maxBodyBytes`:
// the whole body of a 200 answer, or nothing.
QCoro::Task<std::optional<QByteArray>> download(QString url, qsizetype maxBodyBytes);

// Up to two attempts; a blank body counts as a failed attempt. Any status with a body is an
// answer. Nothing after the last attempt, and the shared client is replaced. With
// `options.sendOnce` the second attempt follows only a first that surely never reached the
// server, and a blank body is the answer. A body over its bound is not asked for again.
QCoro::Task<Outcome> robustSend(QString url, Headers headers = {}, RequestOptions options = {});
QCoro::Task<std::optional<Answer>> robustRequest(QString url, Headers headers = {},
                                                 RequestOptions options = {});

// One GET within `timeoutMs`: true when it answered a status with a non-blank body that is not a
// content-delivery network's block page.
QCoro::Task<bool> quickProbe(QString url, int64_t timeoutMs = 4000);

// Asks the runner for its version; the user agent becomes "ulvan/halvenor/<name>" when it has
// one. Never fails: without an answer the user agent stays "ulvan/halvenor".
QCoro::Task<> initUserAgent();
// The user agent and version name from the runner's version name; an empty name changes nothing.
void applyVersionName(const QString& name);

void recordClockSkewFromDate(const std::optional<QString>& dateHeader);
void recordClockSkewFromCheck(int64_t seconds);
// True without a clock-check value, when it is 10 minutes old, or when the system clock moved
// by more than 5 seconds since.
bool clockSkewIsStale();

// Parses an HTTP date (IMF-fixdate, RFC 850 or asctime form), as UTC.
std::optional<QDateTime> parseHttpDate(const QString& text);

// Back to the state at start (tests).
void resetForTest();

}  // namespace net_client

// Measures the local clock's offset against public HTTPS servers' Date headers.
class ClockCheck {
  public:
    static const QStringList kProbeAddresses;
    // The addresses in force: "HALVENOR_CLOCK_PROBES" (comma-separated), so that demo and test
    // runs can point the check at a local stand-in, else the public servers above.
    static QStringList probeAddresses();

    static QCoro::Task<std::optional<int64_t>> measure(int64_t timeoutMs = 8000,
                                                       QStringList addresses = probeAddresses());
    static QCoro::Task<std::optional<int64_t>> one(QString address, int64_t timeoutMs);
};
