/*
 * Sends HTTP requests with retries and estimates how far the local clock is off. A request passes
 * from robustSend through httpOnce, which checks the address and decodes the body, to exchange,
 * which follows redirects one runHop at a time. They share one lazily built client, which
 * robustSend drops after a failed run so that the next request builds a new one. The Date header
 * of an answer gives a rough clock offset, which a stored clock check outranks. ClockCheck
 * measures without storing; its result takes effect through recordClockSkewFromCheck.
 */
#include "app/net/net_client.h"

#include <QLocale>
#include <QStringDecoder>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>

#include "app/async/async.h"
#include "app/diag/diag_log.h"
#include "app/host/app_version.h"
#include "app/net/net_origin.h"

namespace net_client {

const QString kUserAgentBase = QStringLiteral("ulvan/halvenor");
// Read anew by mergedHeaders and download, so a version name applied later shows in the requests
// that follow, not in those already built.
QString kClientUserAgent = kUserAgentBase;
QString appVersionName;
// Local time minus server time in whole seconds, so a positive value means the local clock is
// fast: local 12:00:07 against server 12:00:00 gives 7.
std::optional<int64_t> clockSkewSeconds;
std::optional<QString> clockSkewSource;
// Set by a clock check but not by a Date header, so an offset taken from a header counts as stale
// in clockSkewIsStale.
std::optional<QDateTime> clockSkewMeasuredAt;

namespace {

// Monotonic time of the last clock-check value.
std::optional<int64_t> g_skewMonoAt;

// Holds nothing until sharedIoClient fills it, and nothing again after dropSharedClients.
IoClient& sharedSlot() {
    static IoClient client;
    return client;
}

bool isBlank(const QString& text) {
    return text.trimmed().isEmpty();
}

QString firstLine(const QString& text) {
    return text.section(QLatin1Char('\n'), 0, 0);
}

using RawHeaders = QList<QPair<QByteArray, QByteArray>>;

// What a request and the redirects it led to gave: the last server's whole answer, or why there
// is none.
struct Exchanged {
    // Without a value there was no final answer, and `error` says why; a refused redirect ends
    // this way too, though a server did reply.
    std::optional<int> status;
    QByteArray body;
    std::optional<QString> date;
    QString error;
    bool sent = false;  // a server of the exchange may have received it
    bool tooLarge = false;
};

bool sameName(const QByteArray& name, const char* other) {
    return name.compare(other, Qt::CaseInsensitive) == 0;
}

// What proves who the caller is: it never leaves the origin the request was addressed to.
bool isCredential(const QByteArray& name, const QStringList& secrets) {
    if (sameName(name, "authorization") || sameName(name, "cookie") ||
        sameName(name, "proxy-authorization")) {
        return true;
    }
    const QString text = QString::fromUtf8(name);
    // The caller can name further headers that carry its secrets; they are matched without regard
    // to case, as header names are.
    return std::any_of(secrets.begin(), secrets.end(), [&text](const QString& secret) {
        return secret.compare(text, Qt::CaseInsensitive) == 0;
    });
}

bool hasHeader(const RawHeaders& headers, const char* name) {
    return std::any_of(headers.begin(), headers.end(),
                       [name](const auto& header) { return sameName(header.first, name); });
}

// As many redirects as Qt follows by default.
constexpr int kMaxRedirects = 50;

// One request and the redirects it leads to, each hop read within the bound, all of them within
// `capMs`. Qt's rules, and the origin's: never from https to anything else; a 303 (or a 301 or 302
// after a POST) goes on as a GET without the body; any other redirect repeats the request. A hop to
// another origin (scheme, host, port) goes without the caller's credentials, never repeats a body
// there, and from a public server never reaches a local one. A request that may be sent only once
// follows no redirect: it has reached the server, which answered something other than an answer.
QCoro::Task<Exchanged> exchange(Client& client, QUrl url, QByteArray method, RawHeaders headers,
                                QByteArray payload, bool sendOnce, qsizetype maxBodyBytes,
                                QStringList secrets, int64_t capMs = kAttemptCapMs) {
    // Taken once, before the first hop: later hops are compared with the origin first asked, not
    // with the hop before them.
    const QString home = originOf(url);
    // One deadline for the whole chain, so a row of slow redirects cannot stretch the wait. If the
    // first hop uses 4000 of 10000 ms, the second gets 6000.
    const int64_t deadline = appClock().monotonicMs() + capMs;
    bool away = false;        // a hop has left the origin the request was addressed to
    bool publicOnly = false;  // a public server led here
    bool sent = false;
    for (int hop = 0;; ++hop) {
        HopRequest request;
        request.url = url;
        request.method = method;
        request.body = payload;
        request.maxBodyBytes = maxBodyBytes;
        // A kept-alive connection can close just as a request is written, which leaves it unclear
        // whether the server got it. A new connection avoids that doubt for a request that must
        // not run twice.
        request.freshConnection = sendOnce;
        request.publicPeerOnly = publicOnly;
        request.capMs = std::max<int64_t>(deadline - appClock().monotonicMs(), 0);
        for (const auto& header : headers) {
            // `away` is never reset, so the credentials stay off even when a later hop returns to
            // the first origin.
            if (!away || !isCredential(header.first, secrets)) request.headers.append(header);
        }
        CookieStore* cookies = client.cookies();
        // A Cookie header from the caller wins over the store. The check runs on the filtered
        // headers: once the caller's cookie has been withheld from a foreign origin, the store may
        // supply what it keeps for that address.
        if (cookies && !hasHeader(request.headers, "cookie")) {
            const QByteArray kept = cookies->headerFor(url);
            if (!kept.isEmpty()) request.headers.append({"Cookie", kept});
        }
        auto running = runHop(client, std::move(request));
        HopResult result = co_await std::move(running);
        // Adds up over the hops: when the first server redirected and the second refused the
        // connection, the request still counts as sent.
        sent = sent || result.sent;
        // Done before the redirect is handled, so that a cookie set by the redirecting server is
        // in the store when the next hop asks for its own.
        if (cookies) cookies->take(url, result.headerValues("set-cookie"));
        Exchanged out;
        out.sent = sent;
        out.error = result.error;
        out.tooLarge = result.tooLarge;
        if (!result.location) {
            if (result.status) {
                out.status = result.status;
                out.body = std::move(result.body);
                const QByteArray date = result.header("date");
                if (!date.isEmpty()) out.date = QString::fromLatin1(date);
            }
            co_return out;
        }
        // Decided by the peer that answered, not by the host name in the address, and kept for the
        // rest of the chain.
        if (!isLocalAddress(result.peer)) publicOnly = true;
        // A relative Location is resolved against the current hop, not the first address: from
        // /a/b, "c" leads to /a/c.
        const QUrl next =
            url.resolved(QUrl::fromEncoded(result.location->trimmed(), QUrl::TolerantMode));
        const QString scheme = next.scheme().toLower();
        const bool fromHttps =
            url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        const int status = *result.status;
        // Returns `out` with no status set, so httpOnce reports a failure, while `sent` keeps what
        // is known about delivery.
        auto refused = [&out](const QString& why) {
            out.error = why;
            return out;
        };
        if (sendOnce) co_return refused(QStringLiteral("redirect of a request that is sent once"));
        // `hop` counts from 0, so the redirects of hops 0 to 49 are followed and that of hop 50 is
        // refused: at most 51 requests.
        if (hop >= kMaxRedirects) co_return refused(QStringLiteral("too many redirects"));
        if (!next.isValid() || next.host().isEmpty() ||
            (scheme != QLatin1String("https") && (scheme != QLatin1String("http") || fromHttps))) {
            co_return refused(QStringLiteral("redirect refused: ") + next.toDisplayString());
        }
        away = away || originOf(next) != home;
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
            // HEAD stays HEAD, since turning it into GET would fetch a body the caller did not ask
            // for.
            if (method != "HEAD") method = "GET";
            payload.clear();
            // These two describe the body just dropped; left in place, they would announce content
            // that the GET does not carry.
            headers.removeIf([](const auto& header) {
                return sameName(header.first, "content-type") ||
                       sameName(header.first, "content-length");
            });
        } else if (!payload.isEmpty() && away) {
            co_return refused(QStringLiteral("redirect refused: the body would go to ") +
                              originOf(next));
        }
        url = next;
    }
}

// Addresses come from outside (panel bases, subscription, brand configuration): only http and
// https with a host are asked; on Windows a "file:" address with a host is a network share.
bool isWebAddress(const QUrl& target) {
    // QUrl keeps the scheme in lower case, so a plain comparison also accepts "HTTPS".
    const QString scheme = target.scheme();
    return target.isValid() && !target.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

}  // namespace

// A later header replaces an earlier one of the same name, whatever its case: "accept" from the
// caller removes the default Accept. If `extra` repeats a name, the last value stays.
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

// Leaves the deletion to the event loop, so a client dropped from within one of its own callbacks
// is not destroyed while that code still runs.
void LaterDelete::operator()(QObject* object) const {
    object->deleteLater();
}

IoClient makeIoClient(int64_t connectTimeoutMs) {
    return IoClient(new Client(connectTimeoutMs));
}

// The reference holds until dropSharedClients, so callers should fetch it for each use and not
// keep it. The cookie store lives outside the client, so cookies outlast a dropped one.
Client& sharedIoClient() {
    auto& client = sharedSlot();
    if (!client) client = IoClient(new Client(kConnectTimeoutMs, &sharedCookies()));
    return *client;
}

void dropSharedClients() {
    // Requests still running on the old client fail as any dropped attempt does.
    sharedSlot().reset();
}

QCoro::Task<AttemptResult> httpOnce(Client& client, QString url, QString method, Headers headers,
                                    std::optional<QString> body, bool sendOnce,
                                    qsizetype maxBodyBytes, QStringList secretHeaders) {
    // Tolerant: converter addresses carry "|", braces and blanks, which are sent percent-encoded.
    QUrl target(url, QUrl::TolerantMode);
    if (!isWebAddress(target)) {
        // Nothing has left the machine, so this counts as unsent and even a request that may be
        // sent once can be tried elsewhere.
        co_return AttemptResult{std::nullopt, std::nullopt, QStringLiteral("bad address: ") + url,
                                true};
    }
    RawHeaders raw;
    for (const auto& [name, value] : mergedHeaders(headers))
        raw.append({name.toUtf8(), value.toUtf8()});
    // An empty body and an absent one are treated alike: no payload.
    QByteArray payload = body && !body->isEmpty() ? body->toUtf8() : QByteArray();
    // A named task: no temporary lives inside the co_await.
    auto exchanged = exchange(client, target, method.toUtf8(), raw, payload, sendOnce, maxBodyBytes,
                              secretHeaders);
    Exchanged received = co_await std::move(exchanged);
    AttemptResult result;
    // Copied before the status is checked, so that a failed attempt still tells why it failed and
    // whether it may have been received.
    result.error = received.error;
    result.unsent = !received.sent;
    result.tooLarge = received.tooLarge;
    if (!received.status) co_return result;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Must be a QString and not `auto`: decode() returns a lazy object, and the conversion is what
    // sets the error flag read in the next line. Bad bytes become replacement characters, and the
    // answer is kept but marked as not valid UTF-8.
    QString text = decoder.decode(received.body);
    result.answer = Answer{*received.status, text, !decoder.hasError()};
    result.date = received.date;
    co_return result;
}

// A single try that yields the raw bytes, undecoded. Any final status but 200 gives nothing, as
// does a failure.
QCoro::Task<std::optional<QByteArray>> download(QString url, qsizetype maxBodyBytes) {
    QUrl target(url, QUrl::TolerantMode);
    if (!isWebAddress(target)) {
        co_return std::nullopt;
    }
    const RawHeaders headers{{"User-Agent", kClientUserAgent.toUtf8()}};
    auto exchanged =
        exchange(sharedIoClient(), target, "GET", headers, QByteArray(), false, maxBodyBytes, {});
    Exchanged received = co_await std::move(exchanged);
    if (received.status != 200) co_return std::nullopt;
    co_return std::move(received.body);
}

// Retries until an answer with a non-blank body arrives. Without one, the outcome tells whether
// the request surely never reached a server, which decides if a caller may repeat it elsewhere.
QCoro::Task<Outcome> robustSend(QString url, Headers headers, RequestOptions options) {
    const QString label = QStringLiteral("io");
    auto report = [&options](const QString& line) {
        if (options.onDiag) options.onDiag(line);
    };
    bool unsent = true;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // The shared client is fetched again for each attempt, because another request may have
        // dropped it in the meantime.
        AttemptResult result =
            co_await httpOnce(sharedIoClient(), url, options.method, headers, options.body,
                              options.sendOnce, options.maxBodyBytes, options.secretHeaders);
        if (!result.answer) {
            report(label + QStringLiteral("-ERR(第%1次) ").arg(attempt) + firstLine(result.error));
            // The same server would send the same body again.
            if (result.tooLarge) co_return Outcome{std::nullopt, false, true};
            // One doubtful attempt settles it: refused first, then timed out after sending, gives
            // false.
            unsent = unsent && result.unsent;
            // A failure before sending may still be retried; after a possible delivery, another
            // attempt could run the request twice.
            if (options.sendOnce && !result.unsent) break;
            continue;
        }
        recordClockSkewFromDate(result.date);
        const Answer& answer = *result.answer;
        // A blank answer is normally worth another try, but for a request sent once it is final,
        // since the server has already handled it.
        if (!isBlank(answer.body) || options.sendOnce) {
            report(label +
                   QStringLiteral(" HTTP%1 len=%2").arg(answer.status).arg(answer.body.size()));
            co_return Outcome{answer, false};
        }
        unsent = false;
        report(label + QStringLiteral(" HTTP%1 len=0(空,第%2次)").arg(answer.status).arg(attempt));
    }
    // Reached when the attempts are used up or a once-only request broke off. An oversized answer
    // returns earlier and leaves the client in place.
    dropSharedClients();
    co_return Outcome{std::nullopt, unsent};
}

QCoro::Task<std::optional<Answer>> robustRequest(QString url, Headers headers,
                                                 RequestOptions options) {
    Outcome outcome = co_await robustSend(std::move(url), std::move(headers), std::move(options));
    co_return outcome.answer;
}

// Asks whether the address answers at all, not whether it succeeds: a 404 with text passes. A
// timeout, a blank body or a known block page fails.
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
    // Built from the base each time, so a second call replaces the version instead of appending
    // another.
    kClientUserAgent = kUserAgentBase + QLatin1Char('/') + name;
    appVersionName = name;
}

void recordClockSkewFromDate(const std::optional<QString>& dateHeader) {
    if (!dateHeader || dateHeader->isEmpty() || clockSkewSource == QStringLiteral("ntp")) return;
    auto date = parseHttpDate(*dateHeader);
    if (!date) return;
    // The time the answer took to arrive is included, so the value leans towards a fast local
    // clock; the division drops fractions of a second.
    clockSkewSeconds = date->msecsTo(appClock().now().toUTC()) / 1000;
    clockSkewSource = QStringLiteral("http");
}

void recordClockSkewFromCheck(int64_t seconds) {
    clockSkewSeconds = seconds;
    clockSkewSource = QStringLiteral("ntp");
    clockSkewMeasuredAt = appClock().now();
    // Wall and monotonic time are stored together so that clockSkewIsStale can notice a clock
    // changed since then.
    g_skewMonoAt = appClock().monotonicMs();
}

bool clockSkewIsStale() {
    if (!clockSkewSeconds || !clockSkewMeasuredAt || !g_skewMonoAt) return true;
    int64_t mono = appClock().monotonicMs() - *g_skewMonoAt;
    int64_t wall = clockSkewMeasuredAt->msecsTo(appClock().now());
    // Both clocks should have advanced equally. If the user sets the clock an hour ahead one
    // minute after the check, `wall` is 3660000 and `mono` 60000, so the old offset no longer
    // holds. Otherwise it expires after ten minutes.
    return std::abs(mono - wall) > 5000 || mono >= 10 * 60 * 1000;
}

std::optional<QDateTime> parseHttpDate(const QString& text) {
    static const QStringList formats = {
        QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"),  // IMF-fixdate
        QStringLiteral("dddd, dd-MMM-yy HH:mm:ss 'GMT'"),   // RFC 850
        QStringLiteral("ddd MMM d HH:mm:ss yyyy"),          // asctime
    };
    // The asctime form pads a one-digit day with a second blank; collapsing it lets the single "d"
    // match.
    QString simplified = text.simplified();
    for (qsizetype i = 0; i < formats.size(); ++i) {
        // The C locale reads English day and month names whatever the system language.
        QDateTime parsed = QLocale::c().toDateTime(simplified, formats[i]);
        if (!parsed.isValid()) continue;
        // The text was parsed as local time; this relabels the same clock reading as UTC without
        // shifting it.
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
    forgetCookies();
}

}  // namespace net_client

const QStringList ClockCheck::kProbeAddresses = {
    QStringLiteral("https://www.google.com/generate_204"),
    QStringLiteral("https://www.apple.com/"),
    QStringLiteral("https://www.baidu.com/"),
    QStringLiteral("https://www.qq.com/"),
};

// The variable replaces the whole list: "a, ,b" gives a and b. A value of commas alone gives an
// empty list, and measure then reaches no conclusion.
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
    // Its own client, given no cookie store and a connect timeout to match; it must live until the
    // hop ends.
    auto client = net_client::makeIoClient(timeoutMs);
    net_client::HopRequest request;
    request.url = QUrl(address);
    request.method = "HEAD";
    // A cached reply could carry the Date of an earlier moment and distort the offset.
    request.headers = {{"cache-control", "no-cache"}, {"pragma", "no-cache"}};
    request.maxBodyBytes = net_client::kMaxAnswerBytes;
    request.capMs = timeoutMs;
    QDateTime t0 = appClock().now().toUTC();
    auto asking = net_client::runHop(*client, std::move(request));
    const net_client::HopResult result = co_await std::move(asking);
    QDateTime t1 = appClock().now().toUTC();
    // A redirect's head carries the server's date as well as an answer's does.
    const QByteArray date = result.status ? result.header("date") : QByteArray();
    if (date.isEmpty()) co_return std::nullopt;
    auto server = net_client::parseHttpDate(QString::fromLatin1(date));
    if (!server) co_return std::nullopt;
    // Assumes the server stamped its reply halfway through the exchange. With t0 at 100.0 s, t1 at
    // 100.4 s and a server time of 97 s, the difference is 3.2 s, returned as 3.
    QDateTime middle = t0.addMSecs(t0.msecsTo(t1) / 2);
    co_return server->msecsTo(middle) / 1000;
}

QCoro::Task<std::optional<int64_t>> ClockCheck::measure(int64_t timeoutMs, QStringList addresses) {
    std::vector<QCoro::Task<std::optional<int64_t>>> probes;
    // QCoro tasks start when called, so the probes overlap and the wait is about that of the
    // slowest, not their sum.
    for (const QString& address : addresses) probes.push_back(one(address, timeoutMs));
    std::vector<int64_t> answers;
    for (auto& answer : co_await allOf(std::move(probes))) {
        if (answer) answers.push_back(*answer);
    }
    std::sort(answers.begin(), answers.end());
    const auto n = static_cast<qsizetype>(answers.size());
    QStringList joined;
    for (int64_t a : answers) joined << QString::number(a);
    // A single answer has nothing to confirm it, so no offset is given.
    if (n < 2) {
        DiagLog::add(QStringLiteral("时钟: 只问到 %1 家公共授时,不下结论").arg(n));
        co_return std::nullopt;
    }
    // For an even count this is the upper of the two middle values: 2, 3, 4, 900 gives 4, and
    // three answers lie within 5 seconds of it.
    int64_t median = answers[static_cast<size_t>(n / 2)];
    auto agreeing = std::count_if(answers.begin(), answers.end(),
                                  [median](int64_t a) { return std::abs(a - median) <= 5; });
    // The median counts itself, so two means at least one other server agrees; 0 and 900 leave 900
    // alone and give nothing.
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
