/*
 * Sends requests to the panel over whichever road works. After waiting for a running probe, road
 * tries the chosen base, then the other bases in list order, and at last a fetch run inside a web
 * page through GatewayWebPort. A body that starts with "<" is taken for a web page, not the
 * panel's answer; the first such answer is kept in case every other road fails. request wraps road
 * and latches the end of a session. Members can change at each co_await, so code after one must
 * not rely on what it read before.
 */
#include "app/net/airport_gateway.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include "app/diag/diag_log.h"
#include "app/net/net_origin.h"

namespace {

std::unique_ptr<AirportGateway>& slot() {
    static std::unique_ptr<AirportGateway> gateway;
    return gateway;
}

void gatewayLog(const QString& text) {
    DiagLog::add(QStringLiteral("网关: ") + text);
}

bool startsWithTag(const QString& body) {
    // Leading white space is skipped. An empty or blank body gives false and so passes as an
    // answer.
    for (QChar c : body) {
        if (!c.isSpace()) return c == QLatin1Char('<');
    }
    return false;
}

bool isIpv4Base(const QString& base) {
    // The match isn't tied to the end, so a port or path may follow the four numbers, whose range
    // isn't checked.
    static const QRegularExpression pattern(QStringLiteral("//\\d+\\.\\d+\\.\\d+\\.\\d+"));
    return pattern.match(base).hasMatch();
}

// Host and path of an address, for log lines.
QString shortTarget(const QString& address) {
    QUrl url(address);
    if (!url.isValid() || url.host().isEmpty()) return QStringLiteral("?");
    // The query and any user info are left out, which keeps a token carried there out of this log
    // text.
    return url.host() + url.path();
}

QString joinPath(const QString& base, const QString& path) {
    // Nothing is inserted between the two, so the slash has to come from one of them. A path
    // starting with "http" counts as a full address and the base is ignored.
    return path.startsWith(QLatin1String("http")) ? path : base + path;
}

// Request ids the page cannot guess, so that no script of the page can answer in our place.
QString newRequestId() {
    quint64 parts[2];
    QRandomGenerator::system()->generate(std::begin(parts), std::end(parts));
    // Both halves are padded with zeros to 16 hex digits, so an id is "r" and 32 digits.
    return QStringLiteral("r%1%2")
        .arg(parts[0], 16, 16, QLatin1Char('0'))
        .arg(parts[1], 16, 16, QLatin1Char('0'));
}

// The value of the header `name` as sent; empty when it was not.
QString headerValue(const AirportGateway::Headers& headers, QLatin1StringView name) {
    for (const auto& [key, value] : headers) {
        // HTTP header names ignore case, and the first match wins.
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

QString jsonLiteral(const QJsonValue& value) {
    // A JSON document here needs an array or object at the top, so the value is wrapped: the text
    // a becomes ["a"] and then "a". The quoting and escaping make it fit to paste into a script.
    QJsonArray wrapper{value};
    QString text = QString::fromUtf8(QJsonDocument(wrapper).toJson(QJsonDocument::Compact));
    return text.mid(1, text.size() - 2);  // strip the array brackets
}

}  // namespace

void WebFallbackSignal::set(bool value) {
    if (m_value == value) return;
    m_value = value;
    emit changed(value);
}

bool WebFallbackSignal::hasListeners() const {
    // Lets the gateway see whether anyone would react to the signal, before it waits for a page
    // nobody will create.
    return isSignalConnected(QMetaMethod::fromSignal(&WebFallbackSignal::changed));
}

std::optional<QString> SessionEndedSignal::messageFor(const QString& authorization) const {
    // The message belongs to the login it was latched for; another authorization, or an empty one,
    // gets nothing.
    if (!m_value || authorization.isEmpty() || m_value->authorization != authorization)
        return std::nullopt;
    return m_value->message;
}

void SessionEndedSignal::latch(const QString& message, const QString& authorization) {
    // Several requests refused together under one authorization raise the signal once.
    if (m_value && m_value->authorization == authorization) return;
    m_value = Ended{message, authorization};
    emit ended();
}

QString originOf(const QString& address) {
    return net_client::originOf(QUrl(address));
}

// Shared by all probes of one round. A result stays empty until its probe ends, and the decision
// is the winning index, or nothing when all failed. The bases are a copy, so the indices hold for
// the round even if setBases replaces the list.
struct AirportGateway::ProbeRun {
    QStringList bases;
    std::vector<std::optional<bool>> results;
    SharedResult<std::optional<int>> decision;
};

AirportGateway& AirportGateway::instance() {
    auto& gateway = slot();
    if (!gateway) gateway = std::make_unique<AirportGateway>();
    return *gateway;
}

void AirportGateway::resetForTest() {
    // Freed at the next turn of the event loop: a test must let its requests finish first.
    if (auto old = std::move(slot())) old.release()->deleteLater();
}

QStringList AirportGateway::subscribeCandidates(const QString& address) {
    QString trimmed = address.trimmed();
    return trimmed.isEmpty() ? QStringList() : QStringList{trimmed};
}

void AirportGateway::setBases(const QStringList& bases) {
    QStringList kept;
    for (const QString& base : bases) {
        // Blank entries are dropped, but a kept base is stored as given, without trimming.
        if (!base.trimmed().isEmpty()) kept << base;
    }
    // A list with nothing usable leaves the present bases and choice in force.
    if (kept.isEmpty()) return;
    m_bases = kept;
    m_index = 0;
    m_probing.reset();
    reprobe();
}

void AirportGateway::reprobe() {
    // With fewer than two bases there is nothing to choose between, so no probe starts.
    if (m_bases.size() < 2) return;
    m_probing = std::make_shared<SharedResult<bool>>();
    // The pointers are passed as parameters because a coroutine's frame keeps its parameters,
    // while the captures of this temporary lambda would be gone after the first suspension.
    spawn([](AirportGateway* self, std::shared_ptr<SharedResult<bool>> done) -> QCoro::Task<> {
        co_await self->probeAll();
        done->set(true);
    }(this, m_probing));
}

QString AirportGateway::baseUrl() const {
    // With no list set, the address the web page was bound with is the only base known.
    if (m_bases.isEmpty()) return m_webBase;
    return m_bases.at(std::clamp(m_index, 0, int(m_bases.size()) - 1));
}

QStringList AirportGateway::orderedBases() const {
    if (m_bases.isEmpty()) return {};
    QString current = baseUrl();
    QStringList ordered{current};
    for (const QString& base : m_bases) {
        // Compared by text, so a repeat of the current base isn't listed twice.
        if (base != current) ordered << base;
    }
    return ordered;
}

QCoro::Task<> AirportGateway::probeOne(std::shared_ptr<ProbeRun> run, int index) {
    const QString base = run->bases.at(index);
    const QString target = base + QLatin1String(kProbePath);
    const int64_t started = appClock().monotonicMs();
    // A base given as a bare IPv4 address gets 5 seconds, half of what the others get.
    bool ok = co_await net_client::quickProbe(target, isIpv4Base(base) ? 5000 : 10000);
    run->results[size_t(index)] = ok;
    gatewayLog(QStringLiteral("探活 #%1 %2 %3ms ← %4")
                   .arg(index + 1)
                   .arg(ok ? QStringLiteral("通") : QStringLiteral("不通"))
                   .arg(appClock().monotonicMs() - started)
                   .arg(shortTarget(target)));
    // The first base that answered wins once every base before it has failed.
    for (size_t i = 0; i < run->results.size(); ++i) {
        // An earlier base still open blocks the decision. With results failed, open, answered,
        // nothing is decided yet; if the second then fails, the third wins, and if it answers, the
        // second does. Probes that finish later reach the same index, because the results before
        // it are already settled.
        if (!run->results[i]) co_return;
        if (*run->results[i]) {
            run->decision.set(int(i));
            co_return;
        }
    }
    // Reached once every result is in and none of them is good.
    run->decision.set(std::nullopt);
}

QCoro::Task<> AirportGateway::probeAll() {
    auto run = std::make_shared<ProbeRun>();
    run->bases = m_bases;
    run->results.resize(size_t(m_bases.size()));
    // All probes run side by side, each holding the shared run, so one that outlasts the decision
    // still has somewhere to write.
    for (int i = 0; i < m_bases.size(); ++i) spawn(probeOne(run, i));
    auto decided = co_await withTimeout(run->decision.wait(), kProbeDecisionMs);
    // The outer optional is empty on a timeout and the inner one when every base failed; m_index
    // then stays as it was.
    if (decided && *decided) {
        int i = **decided;
        m_index = i;
        gatewayLog(QStringLiteral("选定接口 #%1 %2").arg(i + 1).arg(run->bases.at(i)) +
                   (i == 0 ? QStringLiteral("(主地址)") : QStringLiteral("(主地址不通,退到备用)")));
    } else {
        gatewayLog(QStringLiteral("探活未选出(全不通/超时),沿用 #1"));
    }
}

QCoro::Task<> AirportGateway::awaitProbe() {
    if (!m_probing) co_return;
    // A setBases during the wait may start another round. The copy keeps this one alive and lets
    // the comparison below clear m_probing only if it is still the same round.
    auto probing = m_probing;
    // After the time limit the request goes on with the base chosen so far, and later requests no
    // longer wait for this round.
    co_await withTimeout(probing->wait(), kProbeWaitMs);
    if (m_probing == probing) m_probing.reset();
}

QCoro::Task<net_client::Outcome> AirportGateway::attempt(QString base, QString path,
                                                         Headers headers, QString method,
                                                         std::optional<QString> body,
                                                         bool sendOnce) {
    const QString address = joinPath(base, path);
    QUrl parsed(base);
    bool hasReferer = std::any_of(headers.begin(), headers.end(), [](const auto& h) {
        return h.first.compare(QLatin1String("Referer"), Qt::CaseInsensitive) == 0;
    });
    // A Referer given by the caller is kept. The one added here is built from the base's scheme
    // and host, without port or path.
    if (!hasReferer && parsed.isValid() && !parsed.host().isEmpty()) {
        headers.append({QStringLiteral("Referer"),
                        parsed.scheme() + QStringLiteral("://") + parsed.host() + "/"});
    }
    const int64_t started = appClock().monotonicMs();
    net_client::RequestOptions options;
    options.method = method;
    options.body = body;
    options.sendOnce = sendOnce;
    // The callback may run after the gateway is deleted; the pointer is then null and only the log
    // line is written.
    QPointer<AirportGateway> self(this);
    options.onDiag = [self, started, address](const QString& line) {
        if (self) self->m_lastDiag = line;
        gatewayLog(line + QStringLiteral(" %1ms ← %2")
                              .arg(appClock().monotonicMs() - started)
                              .arg(shortTarget(address)));
    };
    co_return co_await net_client::robustSend(address, headers, options);
}

AirportGateway::Response AirportGateway::orFailure(const std::optional<net_client::Answer>& best,
                                                   const char* reason) {
    // A web page received earlier is returned with its real HTTP status in preference to a made-up
    // failure. Status 0 marks a failure with the reason as its body.
    if (best) return {best->status, best->body};
    return {0, QString::fromLatin1(reason)};
}

QCoro::Task<AirportGateway::Response> AirportGateway::request(QString path, Headers headers,
                                                              QString method,
                                                              std::optional<QString> body,
                                                              bool background, bool sendOnce) {
    QPointer<AirportGateway> self(this);
    // Path and headers are copied, not moved, because noteSessionEnded needs them after the
    // answer.
    auto answer = road(path, headers, method, std::move(body), background, sendOnce);
    Response response = co_await std::move(answer);
    if (self) self->noteSessionEnded(path, headers, response);
    co_return response;
}

// Only the panel's own refusal counts: a firewall's 403 is a page or a bare status, and
// passport, guest and subscription paths carry no session.
void AirportGateway::noteSessionEnded(const QString& path, const Headers& headers,
                                      const Response& response) {
    if (response.status != 401 && response.status != 403) return;
    if (!path.startsWith(QLatin1String("/api/v1/user/"))) return;
    const QString authorization = headerValue(headers, QLatin1String("Authorization"));
    if (authorization.isEmpty()) return;
    const QJsonDocument doc = QJsonDocument::fromJson(response.body.toUtf8());
    // A body that isn't a JSON object, such as a firewall's page, gives an empty message and
    // leaves the session alone.
    const QString message = doc.object().value(QLatin1String("message")).toString().trimmed();
    // A second refusal under the same authorization stops here, so the cookies are not cleared
    // again.
    if (message.isEmpty() || m_sessionEnded.messageFor(authorization)) return;
    gatewayLog(QStringLiteral("后台说登录已失效(HTTP %1): ").arg(response.status) + message);
    // The session's cookies end with it: none of them goes out with the next account's calls.
    net_client::forgetCookies();
    m_sessionEnded.latch(message, authorization);
}

QCoro::Task<AirportGateway::Response> AirportGateway::road(QString path, Headers headers,
                                                           QString method,
                                                           std::optional<QString> body,
                                                           bool background, bool sendOnce) {
    co_await awaitProbe();
    QStringList tried;
    std::optional<net_client::Answer> best;
    // A request that may have reached the panel is not sent again on another road.
    auto mayHaveArrived = [sendOnce](const net_client::Outcome& outcome) {
        // A web page counts as an answer here, so the other roads are still tried after one, even
        // with sendOnce.
        return sendOnce && !outcome.answer && !outcome.unsent;
    };
    const QString current = baseUrl();
    if (!current.isEmpty()) {
        tried << current;
        auto outcome = co_await attempt(current, path, headers, method, body, sendOnce);
        const auto& answer = outcome.answer;
        // The status doesn't matter: a 500 with a JSON body is the panel's own answer and ends the
        // search.
        if (answer && !startsWithTag(answer->body))
            co_return Response{answer->status, answer->body};
        if (outcome.tooLarge) co_return tooLarge(path);
        if (mayHaveArrived(outcome)) co_return notResent(path);
        best = answer;
        // Started while the other bases are still being tried, so that the page may be ready by
        // the time they have failed.
        if (!background && !webFallbackBlocked()) warmUpWebFallback();
    }
    // A copy, since setBases may replace the list while this loop is suspended.
    const QStringList bases = m_bases;
    for (int i = 0; i < bases.size(); ++i) {
        const QString& base = bases.at(i);
        if (tried.contains(base)) continue;
        tried << base;
        // A short probe comes first, so a dead base costs about 4 seconds and not a full attempt.
        if (!co_await net_client::quickProbe(base + QLatin1String(kProbePath), 4000)) continue;
        auto outcome = co_await attempt(base, path, headers, method, body, sendOnce);
        const auto& answer = outcome.answer;
        if (answer && !startsWithTag(answer->body)) {
            // Later requests start from the base that has just worked.
            m_index = i;
            gatewayLog(QStringLiteral("首选不通,已切到备用接口 #%1 %2").arg(i + 1).arg(base));
            co_return Response{answer->status, answer->body};
        }
        if (outcome.tooLarge) co_return tooLarge(path);
        if (mayHaveArrived(outcome)) co_return notResent(path);
        if (!best) best = answer;
    }
    // Background requests end here and don't start a web page.
    if (background) {
        gatewayLog(QStringLiteral("后台请求全挂,不启动网页兜底 ") + path);
        co_return orFailure(best, "gateway-background-give-up");
    }
    if (webFallbackBlocked()) {
        gatewayLog(QStringLiteral("网页兜底在退避中,本次跳过 ") + path);
        co_return orFailure(best, "gateway-web-backoff");
    }
    co_return co_await viaWeb(path, headers, method, body, best, sendOnce);
}

AirportGateway::Response AirportGateway::notResent(const QString& path) {
    gatewayLog(QStringLiteral("请求可能已到后台,不换路重发(免得重复下单/付款) ") + path);
    // A reason of its own lets the caller tell "perhaps delivered" from a plain failure.
    return {0, QStringLiteral("gateway-maybe-sent")};
}

AirportGateway::Response AirportGateway::tooLarge(const QString& path) {
    // Another road would bring the same answer; the web page holds no less of it.
    gatewayLog(QStringLiteral("回答超过上限,不换路也不走网页兜底 ") + path);
    return {0, QString::fromLatin1(kTooLarge)};
}

QCoro::Task<AirportGateway::Response> AirportGateway::viaWeb(QString path, Headers headers,
                                                             QString method,
                                                             std::optional<QString> body,
                                                             std::optional<net_client::Answer> best,
                                                             bool sendOnce) {
    gatewayLog(QStringLiteral("⚠️ 转入网页兜底(这条路最慢,可能要十几秒) ") +
               path);
    GatewayWebPort* port = co_await ensureWebFallback();
    if (!port) {
        // No page could be had, so the next requests skip this road for a while.
        blockWebFallback();
        co_return orFailure(best, "gateway-not-ready");
    }
    // A port was obtained, so the next back-off starts again from its shortest step.
    m_webFailures = 0;
    m_blockedUntil.reset();
    // The base the page was bound with comes first, as the page's origin is checked against it and
    // the path is joined to it.
    const QString base = m_webBase.isEmpty() ? baseUrl() : m_webBase;
    // The page is trusted only while it is the panel's own page.
    if (port->currentOrigin().isEmpty() || port->currentOrigin() != originOf(base)) {
        co_return orFailure(best, "gateway-not-ready");
    }
    const QString id = newRequestId();
    auto pending = std::make_shared<SharedResult<Response>>();
    // Registered before the script runs, so that even an immediate answer finds its entry.
    m_pending.insert(id, pending);

    QJsonObject headerObject;
    for (const auto& [name, value] : headers) headerObject.insert(name, value);
    // A redirect ends the request in the page too: the engine would take the caller's headers
    // along to another origin, and its answer is not the panel's.
    QJsonObject options{{QStringLiteral("method"), method},
                        {QStringLiteral("headers"), headerObject},
                        {QStringLiteral("credentials"), QStringLiteral("include")},
                        {QStringLiteral("redirect"), QStringLiteral("manual")}};
    // The browser's fetch refuses a GET with a body; for other methods a missing body is sent as
    // an empty string.
    if (method.compare(QLatin1String("GET"), Qt::CaseInsensitive) != 0) {
        options.insert(QStringLiteral("body"), body.value_or(QString()));
    }
    // The body is read as it arrives and the reading stops past the bound, as the native road
    // does; an answer whose message would pass the bridge's bound is reported as too large.
    const QString script =
        QStringLiteral(
            "(function(){var id=%1,max=%4,limit=%5,big=%6,done=false,ac=new AbortController();"
            "function post(s,b){Gate.postMessage(JSON.stringify({id:id,status:s,body:b}));}"
            "function answer(s,b){if(done)return;done=true;try{"
            "var m=JSON.stringify({id:id,status:s,body:b});"
            "if(m.length>limit){post(0,big);}else{Gate.postMessage(m);}}catch(e){}}"
            "function tooBig(){answer(0,big);try{ac.abort();}catch(e){}}"
            "function read(r){if(r.type==='opaqueredirect'){answer(0,'ERR:redirect');return;}"
            "if(Number(r.headers.get('content-length'))>max){tooBig();return;}"
            "if(!r.body){return r.text().then(function(t){answer(r.status,t);});}"
            "var reader=r.body.getReader(),dec=new TextDecoder(),parts=[],got=0;"
            "function pump(){return reader.read().then(function(x){"
            "if(x.done){parts.push(dec.decode());answer(r.status,parts.join(''));return;}"
            "got+=x.value.byteLength;if(got>max){tooBig();return;}"
            "parts.push(dec.decode(x.value,{stream:true}));return pump();});}"
            "return pump();}"
            "try{var o=%3;o.signal=ac.signal;fetch(%2,o).then(read)"
            ".catch(function(e){answer(0,'ERR:'+String(e));});}"
            "catch(e){answer(0,'ERR:'+String(e));}})();")
            // One pass: a "%" in the address must not be read as a place marker.
            .arg(jsonLiteral(id), jsonLiteral(joinPath(base, path)),
                 QString::fromUtf8(QJsonDocument(options).toJson(QJsonDocument::Compact)),
                 QString::number(net_client::kMaxAnswerBytes), QString::number(kMaxWebMessageChars),
                 jsonLiteral(QString::fromLatin1(kTooLarge)));
    // The port isn't touched after this call, so the page may be released while the answer is
    // awaited.
    port->runJavaScript(script);
    auto answer = co_await withTimeout(pending->wait(), kWebAnswerMs);
    // After a timeout this drops the entry, so a late message finds no match and is ignored.
    m_pending.remove(id);
    if (!answer) {
        // The wait the cap left behind would otherwise hang on, unreachable, for ever.
        pending->set(Response{0, QStringLiteral("timeout")});
        if (sendOnce) co_return notResent(path);
        co_return Response{0, QStringLiteral("timeout")};
    }
    // The page's fetch was under way: a failure, a redirect or no answer says nothing of whether
    // the panel took it.
    if (sendOnce && answer->status == 0 && answer->body.startsWith(QLatin1String("ERR:")))
        co_return notResent(path);
    co_return *answer;
}

QCoro::Task<std::optional<QJsonObject>> AirportGateway::json(QString path, Headers headers,
                                                             bool background) {
    Response response =
        co_await request(path, headers, QStringLiteral("GET"), std::nullopt, background);
    // Other statuses are not judged: an error answer with a JSON object as its body is returned
    // like a success.
    if (response.status == 0) co_return std::nullopt;
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(response.body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) co_return std::nullopt;
    co_return doc.object();
}

void AirportGateway::warmUpWebFallback() {
    // Nothing to do when the page is already wanted, or when nobody listens who could create it.
    if (m_signal.value() || !m_signal.hasListeners()) return;
    gatewayLog(QStringLiteral("首选接口不通,先把网页兜底挂起来预热(还没轮到用它)"));
    m_signal.set(true);
    // Puts a limit on the warmed-up page too, in case no request comes to use it.
    scheduleWebIdleRelease();
}

QCoro::Task<GatewayWebPort*> AirportGateway::ensureWebFallback() {
    // With neither a port nor a listener no page can appear, so the full wait is spared.
    if (!m_port && !m_signal.hasListeners()) co_return nullptr;
    scheduleWebIdleRelease();
    if (m_port && m_webReady) co_return m_port;
    if (!m_signal.value()) {
        gatewayLog(QStringLiteral("普通请求走不通,现在才启用网页兜底(平时不加载,省内存)"));
        m_signal.set(true);
    }
    QPointer<AirportGateway> self(this);
    const int64_t deadline = appClock().monotonicMs() + kWebReadyWaitMs;
    // Looks every 200 ms at what bind, markReady and markWebExhausted have set in the meantime.
    // Exhaustion ends the wait early.
    while (appClock().monotonicMs() < deadline) {
        if (m_port && m_webReady) co_return m_port;
        if (m_webExhausted) break;
        co_await delay(200);
        // The gateway may be deleted during the delay, so this check comes before the next use of
        // a member.
        if (!self) co_return nullptr;
    }
    // A port that is bound but not yet marked ready is handed back as well; it is null only when
    // none is bound.
    co_return m_port;
}

void AirportGateway::blockWebFallback() {
    static const int minutes[] = {5, 10, 20, 30};
    // Failures in a row wait 5, 10 and 20 minutes, then 30 from the fourth on.
    int wait = minutes[std::min(m_webFailures, 3)];
    ++m_webFailures;
    m_blockedUntil = appClock().now().addSecs(int64_t(wait) * 60);
    gatewayLog(QStringLiteral("网页兜底进入退避,%1 分钟内不再启动").arg(wait));
}

bool AirportGateway::webFallbackBlocked() const {
    // A time that has passed simply stops blocking; it needn't be cleared.
    return m_blockedUntil && appClock().now() < *m_blockedUntil;
}

void AirportGateway::scheduleWebIdleRelease() {
    m_idleTimer.start(kWebIdleMs, [this] {
        if (!m_signal.value()) return;
        gatewayLog(QStringLiteral("网页兜底闲置 90s,已卸掉(省内存 + 关掉渲染进程连坐风险)"));
        // Only withdraws the wish for a page: the port stays bound until releaseWeb is called.
        m_signal.set(false);
        // Gives the next request a fresh try at loading the page.
        m_webExhausted = false;
    });
}

void AirportGateway::bind(GatewayWebPort* port, const QString& base) {
    m_webExhausted = false;
    m_port = port;
    m_webBase = base;
}

void AirportGateway::markReady() {
    m_webReady = true;
}

void AirportGateway::markWebExhausted() {
    m_webExhausted = true;
}

void AirportGateway::releaseWeb(GatewayWebPort* port) {
    // A page that was replaced may report its release after its successor was bound; that must not
    // unbind the new port.
    if (port != m_port) return;
    m_port = nullptr;
    m_webReady = false;
}

std::optional<AirportGateway::WebMessage> AirportGateway::parseWebMessage(const QString& text) {
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    QJsonObject message = doc.object();
    QJsonValue idValue = message.value(QStringLiteral("id"));
    WebMessage parsed;
    // An id sent as a number is accepted in its text form.
    parsed.id = idValue.isString() ? idValue.toString() : idValue.toVariant().toString();
    double status = message.value(QStringLiteral("status")).toDouble(0);
    QJsonValue body = message.value(QStringLiteral("body"));
    // A missing or null body becomes an empty string.
    parsed.body = body.isString()                       ? body.toString()
                  : body.isUndefined() || body.isNull() ? QString()
                                                        : body.toVariant().toString();
    // Clamped first, because converting a double outside int's range is undefined. A status that
    // is missing or not a number reads as 0, the mark of a failure.
    parsed.status = std::isfinite(status) ? int(std::clamp(status, -1.0e9, 1.0e9)) : 0;
    return parsed;
}

void AirportGateway::onMessage(const QString& text) {
    // Our own script never posts more; the request it belonged to then ends at its time limit.
    if (text.size() > kMaxWebMessageChars) {
        gatewayLog(QStringLiteral("网页回的消息超过上限(%1 字符),不收").arg(text.size()));
        return;
    }
    std::optional<WebMessage> message = parseWebMessage(text);
    if (!message) return;
    auto it = m_pending.find(message->id);
    // An unknown id belongs to a request already answered or timed out, or to none of ours.
    if (it == m_pending.end()) return;
    auto pending = it.value();
    // Erased before the result is set, so a second message with this id is ignored and the
    // iterator isn't used once the waiting request goes on.
    m_pending.erase(it);
    pending->set(Response{message->status, message->body});
}
