#include "app/net/net_client.h"

#include <QCoreApplication>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "app/async/async.h"
#include "app/diag/diag_log.h"
#include "app/host/app_version.h"

namespace net_client {

const QString kUserAgentBase = QStringLiteral("ulvan/halvenor");
QString kClientUserAgent = kUserAgentBase;
QString appVersionName;
std::optional<int64_t> clockSkewSeconds;
std::optional<QString> clockSkewSource;
std::optional<QDateTime> clockSkewMeasuredAt;

namespace {

// Monotonic time of the last clock-check value.
std::optional<int64_t> g_skewMonoAt;

IoClient& sharedSlot() {
    static IoClient client;
    return client;
}

bool isBlank(const QString& text) {
    return text.trimmed().isEmpty();
}

// Waits until the reply has finished (or is destroyed). The waiter resumes from the event loop,
// never inside the reply's own signal: the code it runs may end the reply's client, and Qt still
// uses the reply after it emits (a transfer time-out aborts it from inside its own timer).
QCoro::Task<> finished(QNetworkReply* reply) {
    using Slot = async_detail::Slot<bool>;
    if (!reply || reply->isFinished()) co_return;
    auto slot = std::make_shared<Slot>();
    QObject::connect(
        reply, &QNetworkReply::finished, reply, [slot] { Slot::set(slot, true); },
        Qt::QueuedConnection);
    QObject::connect(
        reply, &QObject::destroyed, QCoreApplication::instance(),
        [slot] { Slot::set(slot, false); }, Qt::QueuedConnection);
    co_await Slot::Awaiter(slot);
}

QString firstLine(const QString& text) {
    return text.section(QLatin1Char('\n'), 0, 0);
}

// A request body that can be read once. Qt sends a request again by itself when the connection
// closes before an answer; a body it cannot rewind makes that a failure instead.
class OnceBody : public QIODevice {
  public:
    explicit OnceBody(QByteArray data) : m_data(std::move(data)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_data.size(); }
    bool reset() override { return !m_read && QIODevice::reset(); }
    bool seek(qint64 pos) override { return !m_read && QIODevice::seek(pos); }

  protected:
    qint64 readData(char* out, qint64 max) override {
        const qint64 n = std::min<qint64>(max, m_data.size() - pos());
        if (n <= 0) return 0;
        std::copy_n(m_data.constData() + pos(), n, out);
        m_read = true;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    QByteArray m_data;
    bool m_read = false;
};

// Failures that come before a single byte of the request could reach the server.
bool failedBeforeSending(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::SslHandshakeFailedError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ProtocolUnknownError:
            return true;
        default:
            return false;
    }
}

// What one reply gave: the status and the whole body, or why there is no answer.
struct Received {
    std::optional<int> status;     // set only when the answer arrived whole, or for a redirect
    std::optional<QUrl> redirect;  // where a redirect leads; its body is not read
    QByteArray body;
    std::optional<QString> date;
    QString error;
    bool unsent = false;
    bool tooLarge = false;
};

// Qt's network thread stops reading the socket while this much waits unread, so a fast server
// cannot fill memory in the time the cut-off takes to land.
constexpr qint64 kReadBufferBytes = 512 * 1024;

QString tooLargeText(qsizetype bound) {
    return QStringLiteral("answer larger than %1 bytes").arg(bound);
}

// A redirect of the kinds Qt follows: its own head and body say nothing of the answer.
bool isRedirect(QNetworkReply* reply) {
    switch (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()) {
        case 301:
        case 302:
        case 303:
        case 307:
        case 308:
            return reply->hasRawHeader("location");
        default:
            return false;
    }
}

// Qt reports an error status as an error of its own: that is an answer, and the caller reads its
// status. A fault of the transfer (the connection closed early, a broken chunk) is not, whatever
// the status said.
bool onlyTheStatus(int status, QNetworkReply::NetworkError error) {
    if (status < 400) return false;
    if (error == QNetworkReply::ProxyAuthenticationRequiredError) return status == 407;
    return error > QNetworkReply::UnknownProxyError && error != QNetworkReply::ProtocolFailure;
}

// Qt inflates gzip and deflate bodies itself and refuses one that inflates past its own ratio
// check (a compression bomb) or does not inflate at all.
bool decompressionFailed(QNetworkReply* reply) {
    return reply->error() == QNetworkReply::UnknownContentError &&
           !reply->rawHeader("content-encoding").trimmed().isEmpty() &&
           reply->errorString().contains(QLatin1String("decompress"), Qt::CaseInsensitive);
}

// Reads a reply to its end, within 15 seconds and `maxBodyBytes`. A declared length or a body over
// the bound ends the transfer there; the abort waits for the event loop, as Qt still uses the reply
// after it emits. A redirect ends the reply at its head: the caller follows it.
QCoro::Task<Received> receive(QPointer<QNetworkReply> reply, qsizetype maxBodyBytes) {
    // Qt's reading thread learns the size only from a reader that exists when it is set, and Qt
    // queues the start of most requests: so it is set now, again once the event loop has started
    // the request, and when the request goes out.
    const qint64 readBuffer = std::min<qint64>(qint64(maxBodyBytes) + 1, kReadBufferBytes);
    auto holdBack = [reply, readBuffer] {
        if (reply) reply->setReadBufferSize(readBuffer);
    };
    holdBack();
    QTimer::singleShot(0, reply, holdBack);
    QObject::connect(reply, &QNetworkReply::requestSent, reply, holdBack);
    auto received = std::make_shared<QByteArray>();
    auto over = std::make_shared<bool>(false);
    auto redirect = std::make_shared<std::optional<QUrl>>();
    auto abortLater = [reply] {
        QMetaObject::invokeMethod(
            reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
    };
    auto cutOff = [over, abortLater] {
        if (*over) return;
        *over = true;
        abortLater();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                     [reply, maxBodyBytes, cutOff, abortLater, redirect] {
                         if (isRedirect(reply)) {
                             if (*redirect) return;
                             *redirect = QUrl::fromEncoded(reply->rawHeader("location").trimmed());
                             abortLater();
                             return;
                         }
                         bool known = false;
                         const qlonglong length =
                             reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
                         if (known && length > maxBodyBytes) cutOff();
                     });
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, received, over, redirect, maxBodyBytes, cutOff] {
                         const QByteArray chunk = reply->readAll();
                         if (*over || *redirect) return;
                         if (chunk.size() > maxBodyBytes - received->size()) {
                             received->clear();
                             cutOff();
                             return;
                         }
                         received->append(chunk);
                     });
    const bool inTime = co_await withTimeout(finished(reply), kAttemptCapMs);
    Received out;
    if (!reply) {
        out.error = QStringLiteral("client closed");
        co_return out;
    }
    std::unique_ptr<QNetworkReply, LaterDelete> owned(reply.data());
    if (*redirect && inTime) {
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.redirect = *redirect;
        co_return out;
    }
    if (reply->isOpen() && !*over) received->append(reply->readAll());
    if (*over || received->size() > maxBodyBytes || decompressionFailed(reply)) {
        out.error = tooLargeText(maxBodyBytes);
        out.tooLarge = true;
        co_return out;
    }
    if (!inTime) {
        reply->abort();
        out.error = QStringLiteral("timed out");
        co_return out;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (!status.isValid()) {
        out.error = error == QNetworkReply::ContentReSendError
                        ? QStringLiteral("connection lost after sending")
                        : reply->errorString();
        out.unsent = failedBeforeSending(error);
        co_return out;
    }
    if (error != QNetworkReply::NoError && !onlyTheStatus(status.toInt(), error)) {
        out.error = error == QNetworkReply::RemoteHostClosedError
                        ? QStringLiteral("connection closed before the end of the answer")
                        : reply->errorString();
        co_return out;
    }
    out.status = status.toInt();
    out.body = std::move(*received);
    if (reply->hasRawHeader("date")) out.date = QString::fromLatin1(reply->rawHeader("date"));
    co_return out;
}

// As many redirects as Qt follows by default.
constexpr int kMaxRedirects = 50;

// One request and the redirects it leads to, each hop read within the bound. Qt could follow them
// itself, but its reading thread drains a redirect's body only without a read limit: with one, a
// redirect that carries a body stalls; without one, a fast server fills memory. The rules are
// Qt's own: never from https to anything else; a 303 (or a 301 or 302 after a POST) goes on as a
// GET without the body; any other redirect repeats the request, which a body that may be sent
// only once refuses.
QCoro::Task<Received> exchange(QNetworkAccessManager& client, QNetworkRequest request,
                               QByteArray method, QByteArray payload, bool sendOnce,
                               qsizetype maxBodyBytes) {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    for (int hop = 0;; ++hop) {
        QPointer<QNetworkReply> reply;
        if (sendOnce) {
            request.setHeader(QNetworkRequest::ContentLengthHeader, payload.size());
            auto* device = new OnceBody(payload);
            reply = client.sendCustomRequest(request, method, device);
            device->setParent(reply);
        } else if (payload.isEmpty()) {
            reply = client.sendCustomRequest(request, method);
        } else {
            reply = client.sendCustomRequest(request, method, payload);
        }
        auto receiving = receive(reply, maxBodyBytes);
        Received received = co_await std::move(receiving);
        if (!received.redirect) co_return received;
        const QUrl from = request.url();
        const QUrl next = from.resolved(*received.redirect);
        const QString scheme = next.scheme().toLower();
        const bool fromHttps =
            from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        Received refused;
        if (hop >= kMaxRedirects) {
            refused.error = QStringLiteral("too many redirects");
            co_return refused;
        }
        if (!next.isValid() || next.host().isEmpty() ||
            (scheme != QLatin1String("https") && (scheme != QLatin1String("http") || fromHttps))) {
            refused.error = QStringLiteral("redirect refused: ") + next.toDisplayString();
            co_return refused;
        }
        const int status = *received.status;
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
            if (method != "HEAD") method = "GET";
            payload.clear();
            sendOnce = false;
            request.setHeader(QNetworkRequest::ContentLengthHeader, QVariant());
            request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
        } else if (sendOnce) {
            refused.error = QStringLiteral("redirect of a request that is sent once");
            co_return refused;
        }
        request.setUrl(next);
    }
}

}  // namespace

Headers mergedHeaders(const Headers& extra) {
    Headers headers{
        {QStringLiteral("User-Agent"), kClientUserAgent},
        {QStringLiteral("Accept"), QStringLiteral("application/json, text/plain, */*")}};
    for (const QPair<QString, QString>& header : extra) {
        const QString& name = header.first;  // a named local: lambdas cannot capture a binding
        auto same = [&name](const QPair<QString, QString>& h) {
            return h.first.compare(name, Qt::CaseInsensitive) == 0;
        };
        headers.erase(std::remove_if(headers.begin(), headers.end(), same), headers.end());
        headers.append(header);
    }
    return headers;
}

void LaterDelete::operator()(QObject* object) const {
    object->deleteLater();
}

IoClient makeIoClient(int64_t connectTimeoutMs) {
    IoClient client(new QNetworkAccessManager);
    // Qt has no separate connect time-out; its transfer time-out also covers a silent connect.
    client->setTransferTimeout(static_cast<int>(connectTimeoutMs));
    return client;
}

QNetworkAccessManager& sharedIoClient() {
    auto& client = sharedSlot();
    if (!client) client = makeIoClient();
    return *client;
}

void dropSharedClients() {
    // Replies still running on the old client fail as any dropped attempt does.
    sharedSlot().reset();
}

namespace {
// Addresses come from outside (panel bases, subscription, brand configuration). Qt would serve a
// "file:" address itself, and on Windows one with a host is a network share.
bool isWebAddress(const QUrl& target) {
    const QString scheme = target.scheme();
    return target.isValid() && !target.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}
}  // namespace

QCoro::Task<AttemptResult> httpOnce(QNetworkAccessManager& client, QString url, QString method,
                                    Headers headers, std::optional<QString> body, bool sendOnce,
                                    qsizetype maxBodyBytes) {
    // Tolerant: converter addresses carry "|", braces and blanks, which are sent percent-encoded.
    QUrl target(url, QUrl::TolerantMode);
    if (!isWebAddress(target)) {
        co_return AttemptResult{std::nullopt, std::nullopt, QStringLiteral("bad address: ") + url,
                                true};
    }
    QNetworkRequest request(target);
    for (const auto& [name, value] : mergedHeaders(headers)) {
        request.setRawHeader(name.toUtf8(), value.toUtf8());
    }
    QByteArray payload = body && !body->isEmpty() ? body->toUtf8() : QByteArray();
    // A named task: no temporary lives inside the co_await.
    auto exchanged = exchange(client, request, method.toUtf8(), payload, sendOnce, maxBodyBytes);
    Received received = co_await std::move(exchanged);
    AttemptResult result;
    result.error = received.error;
    result.unsent = received.unsent;
    result.tooLarge = received.tooLarge;
    if (!received.status) co_return result;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(received.body);
    result.answer = Answer{*received.status, text, !decoder.hasError()};
    result.date = received.date;
    co_return result;
}

QCoro::Task<std::optional<QByteArray>> download(QString url, qsizetype maxBodyBytes) {
    QUrl target(url, QUrl::TolerantMode);
    if (!isWebAddress(target)) {
        co_return std::nullopt;
    }
    QNetworkRequest request(target);
    request.setRawHeader("User-Agent", kClientUserAgent.toUtf8());
    auto exchanged = exchange(sharedIoClient(), request, "GET", QByteArray(), false, maxBodyBytes);
    Received received = co_await std::move(exchanged);
    if (received.status != 200) co_return std::nullopt;
    co_return std::move(received.body);
}

QCoro::Task<Outcome> robustSend(QString url, Headers headers, RequestOptions options) {
    const QString label = QStringLiteral("io");
    auto report = [&options](const QString& line) {
        if (options.onDiag) options.onDiag(line);
    };
    bool unsent = true;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        AttemptResult result =
            co_await httpOnce(sharedIoClient(), url, options.method, headers, options.body,
                              options.sendOnce, options.maxBodyBytes);
        if (!result.answer) {
            report(label + QStringLiteral("-ERR(第%1次) ").arg(attempt) + firstLine(result.error));
            // The same server would send the same body again.
            if (result.tooLarge) co_return Outcome{std::nullopt, false, true};
            unsent = unsent && result.unsent;
            if (options.sendOnce && !result.unsent) break;
            continue;
        }
        recordClockSkewFromDate(result.date);
        const Answer& answer = *result.answer;
        if (!isBlank(answer.body) || options.sendOnce) {
            report(label +
                   QStringLiteral(" HTTP%1 len=%2").arg(answer.status).arg(answer.body.size()));
            co_return Outcome{answer, false};
        }
        unsent = false;
        report(label + QStringLiteral(" HTTP%1 len=0(空,第%2次)").arg(answer.status).arg(attempt));
    }
    dropSharedClients();
    co_return Outcome{std::nullopt, unsent};
}

QCoro::Task<std::optional<Answer>> robustRequest(QString url, Headers headers,
                                                 RequestOptions options) {
    Outcome outcome = co_await robustSend(std::move(url), std::move(headers), std::move(options));
    co_return outcome.answer;
}

QCoro::Task<bool> quickProbe(QString url, int64_t timeoutMs) {
    auto result = co_await withTimeout(
        httpOnce(sharedIoClient(), url, QStringLiteral("GET"), {}, std::nullopt), timeoutMs);
    if (!result || !result->answer) co_return false;
    const Answer& answer = *result->answer;
    QString lower = answer.body.toLower();
    co_return answer.status > 0 && !isBlank(answer.body) &&
        !lower.contains(QStringLiteral("error 1020")) &&
        !lower.contains(QStringLiteral("you have been blocked"));
}

QCoro::Task<> initUserAgent() {
    AppVersion version = co_await app_version::query();
    applyVersionName(version.name);
}

void applyVersionName(const QString& name) {
    if (name.isEmpty()) return;
    kClientUserAgent = kUserAgentBase + QLatin1Char('/') + name;
    appVersionName = name;
}

void recordClockSkewFromDate(const std::optional<QString>& dateHeader) {
    if (!dateHeader || dateHeader->isEmpty() || clockSkewSource == QStringLiteral("ntp")) return;
    auto date = parseHttpDate(*dateHeader);
    if (!date) return;
    clockSkewSeconds = date->msecsTo(appClock().now().toUTC()) / 1000;
    clockSkewSource = QStringLiteral("http");
}

void recordClockSkewFromCheck(int64_t seconds) {
    clockSkewSeconds = seconds;
    clockSkewSource = QStringLiteral("ntp");
    clockSkewMeasuredAt = appClock().now();
    g_skewMonoAt = appClock().monotonicMs();
}

bool clockSkewIsStale() {
    if (!clockSkewSeconds || !clockSkewMeasuredAt || !g_skewMonoAt) return true;
    int64_t mono = appClock().monotonicMs() - *g_skewMonoAt;
    int64_t wall = clockSkewMeasuredAt->msecsTo(appClock().now());
    return std::abs(mono - wall) > 5000 || mono >= 10 * 60 * 1000;
}

std::optional<QDateTime> parseHttpDate(const QString& text) {
    static const QStringList formats = {
        QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"),  // IMF-fixdate
        QStringLiteral("dddd, dd-MMM-yy HH:mm:ss 'GMT'"),   // RFC 850
        QStringLiteral("ddd MMM d HH:mm:ss yyyy"),          // asctime
    };
    QString simplified = text.simplified();
    for (qsizetype i = 0; i < formats.size(); ++i) {
        QDateTime parsed = QLocale::c().toDateTime(simplified, formats[i]);
        if (!parsed.isValid()) continue;
        parsed.setTimeZone(QTimeZone::utc());
        // Two-digit years of the old form count from 1970 on.
        if (i == 1 && parsed.date().year() < 1970) parsed = parsed.addYears(100);
        return parsed;
    }
    return std::nullopt;
}

void resetForTest() {
    kClientUserAgent = kUserAgentBase;
    appVersionName.clear();
    clockSkewSeconds.reset();
    clockSkewSource.reset();
    clockSkewMeasuredAt.reset();
    g_skewMonoAt.reset();
    sharedSlot().reset();
}

}  // namespace net_client

const QStringList ClockCheck::kProbeAddresses = {
    QStringLiteral("https://www.google.com/generate_204"),
    QStringLiteral("https://www.apple.com/"),
    QStringLiteral("https://www.baidu.com/"),
    QStringLiteral("https://www.qq.com/"),
};

QStringList ClockCheck::probeAddresses() {
    const QString chosen = qEnvironmentVariable("HALVENOR_CLOCK_PROBES");
    if (chosen.trimmed().isEmpty()) return kProbeAddresses;
    QStringList addresses;
    for (const QString& part : chosen.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!part.trimmed().isEmpty()) addresses.append(part.trimmed());
    }
    return addresses;
}

QCoro::Task<std::optional<int64_t>> ClockCheck::one(QString address, int64_t timeoutMs) {
    auto client = net_client::makeIoClient(timeoutMs);
    QNetworkRequest request{QUrl(address)};
    request.setRawHeader("cache-control", "no-cache");
    request.setRawHeader("pragma", "no-cache");
    QDateTime t0 = appClock().now().toUTC();
    QPointer<QNetworkReply> reply = client->head(request);
    bool inTime = co_await withTimeout(net_client::finished(reply), timeoutMs);
    QDateTime t1 = appClock().now().toUTC();
    std::optional<QString> date;
    if (inTime && reply && reply->hasRawHeader("date"))
        date = QString::fromLatin1(reply->rawHeader("date"));
    if (reply) reply->abort();
    if (!date) co_return std::nullopt;
    auto server = net_client::parseHttpDate(*date);
    if (!server) co_return std::nullopt;
    QDateTime middle = t0.addMSecs(t0.msecsTo(t1) / 2);
    co_return server->msecsTo(middle) / 1000;
}

QCoro::Task<std::optional<int64_t>> ClockCheck::measure(int64_t timeoutMs, QStringList addresses) {
    std::vector<QCoro::Task<std::optional<int64_t>>> probes;
    for (const QString& address : addresses) probes.push_back(one(address, timeoutMs));
    std::vector<int64_t> answers;
    for (auto& answer : co_await allOf(std::move(probes))) {
        if (answer) answers.push_back(*answer);
    }
    std::sort(answers.begin(), answers.end());
    const auto n = static_cast<qsizetype>(answers.size());
    QStringList joined;
    for (int64_t a : answers) joined << QString::number(a);
    if (n < 2) {
        DiagLog::add(QStringLiteral("时钟: 只问到 %1 家公共授时,不下结论").arg(n));
        co_return std::nullopt;
    }
    int64_t median = answers[static_cast<size_t>(n / 2)];
    auto agreeing = std::count_if(answers.begin(), answers.end(),
                                  [median](int64_t a) { return std::abs(a - median) <= 5; });
    if (agreeing >= 2) {
        DiagLog::add(QStringLiteral("时钟: 公共授时量到偏差 %1 秒(正数=本机快;%2/%3 家一致:%4)")
                         .arg(median)
                         .arg(agreeing)
                         .arg(n)
                         .arg(joined.join(QLatin1Char('/'))));
        co_return median;
    }
    DiagLog::add(
        QStringLiteral("时钟: 几家授时对不上(%1),这次不下结论").arg(joined.join(QLatin1Char('/'))));
    co_return std::nullopt;
}
