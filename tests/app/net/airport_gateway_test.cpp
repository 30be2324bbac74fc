/*
 * Drives the gateway that sends panel requests to a list of base addresses and, when those fail,
 * through a mounted web page. Local HTTP servers play the bases, FakePort plays the page, and
 * FakeMount binds that page when the gateway's signal asks for it. Time limits, back-off and idle
 * release are stepped with a fake clock while the sockets run in real time, so cases wait on the
 * event loop for a log line, a script or an answer before they go on. The gateway and the log are
 * shared by the process, and GatewayTest resets both before each case.
 */
#include <gmock/gmock.h>

#include "support/await_task.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include "app/diag/diag_log.h"
#include "app/net/airport_gateway.h"
#include "fixtures/http_fixture.h"
#include "support/closed_port.h"
#include "support/event_wait.h"
#include "support/fake_clock.h"
#include "support/scoped_prefs.h"

using Response = AirportGateway::Response;

namespace {

FixtureResponse answer(int status, QByteArray body, int delayMs = 0) {
    FixtureResponse r;
    r.status = status;
    r.body = std::move(body);
    r.delayMs = delayMs;
    return r;
}

FixtureResponse fault(FixtureResponse::Fault kind) {
    FixtureResponse r;
    r.fault = kind;
    return r;
}

// The far side of the web port: records scripts, reports a page origin.
class FakePort : public GatewayWebPort {
  public:
    // Nothing is executed. The script is just kept, and the test plays the page's reply by calling
    // the gateway's onMessage itself.
    void runJavaScript(const QString& script) override { scripts << script; }
    QString currentOrigin() const override { return origin; }
    // Reads the id from the newest script, where it is written as var id="r...". Without any
    // script the result is empty, so cases wait for a script before asking for it.
    QString lastRequestId() const {
        auto m =
            QRegularExpression("var id=\"(r[0-9a-f]+)\"").match(scripts.value(scripts.size() - 1));
        return m.captured(1);
    }
    QStringList scripts;
    // Empty until FakeMount sets it. The gateway runs no script in a page whose origin differs
    // from the base's.
    QString origin;
};

// Stands in for the root gate: listens to the signal and mounts the fake page when asked.
class FakeMount : public QObject {
  public:
    // The gateway and the port are held by reference and must outlive the mount. Cases declare the
    // port first, so the mount and its connection are destroyed before it. With ready false the
    // page is bound but never reported as loaded.
    FakeMount(AirportGateway& gateway, FakePort& port, QString base, bool ready = true) {
        connect(&gateway.webFallbackSignal(), &WebFallbackSignal::changed, this,
                [&gateway, &port, base, ready, this](bool on) {
                    // Counts mounting and releasing alike, so zero means that the gateway never
                    // touched the signal.
                    ++changes;
                    if (!on) {
                        gateway.releaseWeb(&port);
                        return;
                    }
                    // The origin has to be in place before the page is bound and marked ready,
                    // because from then on the gateway may check it and run a script.
                    port.origin = originOf(base);
                    gateway.bind(&port, base);
                    if (ready) gateway.markReady();
                });
    }
    int changes = 0;
};

class GatewayTest : public testing::Test {
  protected:
    // The members below are built before SetUp runs, so a gateway first asked for after this reset
    // finds the fake clock and the scoped preferences installed.
    void SetUp() override {
        AirportGateway::resetForTest();
        clearLog();
    }
    // Drops the log in memory, then its stored copy, then loads it again. Cases also call it
    // midway, so that a wait for a log line can't be met by the same line from an earlier step.
    void clearLog() {
        DiagLog::resetForTest();
        PrefStore::instance().remove("app_diag_log");
        DiagLog::load();
    }
    void TearDown() override {
        AirportGateway::resetForTest();
        // The old gateway goes at a turn of the event loop, which the last case must give it.
        QCoreApplication::processEvents();
        // processEvents does not deliver deferred deletions when called outside a running loop, so
        // they are sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    AirportGateway& gateway() { return AirportGateway::instance(); }

    // Runs one request to its end. The ten seconds are real time, so a request that needs the fake
    // clock moved or a page message delivered can't finish in here; those cases start it with
    // keep() and hold their own result.
    Response request(const QString& path, bool background = false,
                     AirportGateway::Headers headers = {}) {
        std::optional<Response> out;
        keep(gateway().request(path, headers, "GET", std::nullopt, background), &out);
        EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 10000));
        // A status of -1 can't come from a server, so a request that never ended fails the
        // caller's checks instead of reading an empty optional.
        return out.value_or(Response{-1, "no answer"});
    }
    bool logged(const QString& text) { return DiagLog::load().contains(text); }

    // Declared before the object that installs it, so the clock is still alive when it is
    // uninstalled.
    FakeClock clock;
    ScopedFakeClock installed{clock};
    ScopedPrefs prefs;
    HttpFixture a, b;
};

TEST_F(GatewayTest, TheProbeKeepsTheEarliestBaseInListOrder) {
    a.respond(answer(200, "{}", 300));  // slower, but first in the list
    b.respond(answer(200, "{}"));
    gateway().setBases({a.baseUrl(), b.baseUrl()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged("选定接口"); }, kEventWaitMs));
    // currentIndex counts from 0 while the log counts from 1, so index 0 is #1 in the log.
    EXPECT_EQ(gateway().currentIndex(), 0);
    EXPECT_TRUE(logged("网关: 选定接口 #1 " + a.baseUrl() + "(主地址)"));

    clearLog();
    a.respond(fault(FixtureResponse::Fault::hang));
    gateway().reprobe();
    // B has answered, but A merely hangs and still has the earlier place in the list. The choice
    // stays open until A's time is up, which is what the ten seconds on the clock bring about.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged("探活 #2 通"); }, kEventWaitMs));
    EXPECT_EQ(gateway().currentIndex(), 0) << "the primary has not failed yet";
    clock.advance(10000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged("选定接口"); }, kEventWaitMs));
    EXPECT_EQ(gateway().currentIndex(), 1);
    EXPECT_TRUE(logged("(主地址不通,退到备用)"));

    clearLog();
    b.respond(fault(FixtureResponse::Fault::drop));
    a.respond(fault(FixtureResponse::Fault::drop));
    gateway().setBases({a.baseUrl(), b.baseUrl()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged("探活未选出"); }, kEventWaitMs));
    // The earlier step had left index 1. Setting the bases again starts from the first one, and
    // with no probe passing it stays there.
    EXPECT_EQ(gateway().currentIndex(), 0);
    EXPECT_TRUE(logged("网关: 探活未选出(全不通/超时),沿用 #1"));
}

TEST_F(GatewayTest, FailsOverToTheNextBaseThatAnswersProperly) {
    // A passes its probe but puts its API behind a challenge page.
    a.setHandler([](const FixtureRequest& r) {
        return r.target.startsWith(AirportGateway::kProbePath)
                   ? answer(200, "{}")
                   : answer(403, "<html>challenge</html>");
    });
    b.respond(answer(200, "{\"data\":1}"));
    gateway().setBases({a.baseUrl(), b.baseUrl()});
    // The probe has to settle first. Otherwise the request could start while the choice is open,
    // and the switch below would not show that the API answer caused it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged("选定接口 #1"); }, kEventWaitMs));
    Response r = request("/api/v1/user/info");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"data\":1}");
    // The switch outlasts the request: the index now names B, though A's probe had passed.
    EXPECT_EQ(gateway().currentIndex(), 1);
    EXPECT_TRUE(logged("网关: 首选不通,已切到备用接口 #2 " + b.baseUrl()));
    EXPECT_THAT(gateway().lastDiag().toStdString(), testing::HasSubstr("io HTTP200"));
}

// An answer over its bound is the request's final outcome: another base or the web page would
// only bring the same answer, and the page must not hold more than the client may.
TEST_F(GatewayTest, AnAnswerOverItsBoundIsFinalOnEveryRoad) {
    FixtureResponse notice = answer(200, QByteArray(64 * 1024, 'n'));
    // One and a half times the bound, so the limit is crossed while the answer is still coming in.
    notice.streamBytes = 3 * net_client::kMaxAnswerBytes / 2;
    a.setHandler([notice](const FixtureRequest& r) {
        return r.target.startsWith(AirportGateway::kProbePath) ? answer(200, "{}") : notice;
    });
    b.respond(answer(200, "{\"data\":[]}"));
    gateway().setBases({a.baseUrl(), b.baseUrl()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged("选定接口 #1"); }, kEventWaitMs));
    FakePort port;
    FakeMount mount(gateway(), port, a.baseUrl());
    // B has had its probe already, so the check below compares against this count and not against
    // zero.
    const auto probesOfB = b.requests().size();
    Response r = request("/api/v1/user/notice/fetch");
    // Status 0 means that no HTTP answer is handed on, even though the server sent 200; the body
    // then holds the gateway's reason.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.body, AirportGateway::kTooLarge);
    EXPECT_EQ(b.requests().size(), probesOfB) << "no other base is asked";
    EXPECT_EQ(mount.changes, 0) << "the web page is not even warmed up";
    EXPECT_TRUE(port.scripts.isEmpty());
    EXPECT_TRUE(logged("网关: 回答超过上限,不换路也不走网页兜底 /api/v1/user/notice/fetch"));
}

// The page's road carries the same bound: the script stops reading past it, and a message longer
// than any answer within the bound is refused (the request then ends at its time limit).
TEST_F(GatewayTest, ThePagesRoadIsBoundedToo) {
    a.respond(answer(403, "<html>challenge</html>"));
    gateway().setBases({a.baseUrl()});
    FakePort port;
    FakeMount mount(gateway(), port, a.baseUrl());
    std::optional<Response> out;
    // %41 and %4 have the form of QString::arg place markers. Filling in the script with arg()
    // after the address was inserted could replace them, so the address must come out letter for
    // letter.
    keep(gateway().request("/api/v1/user/notice/fetch?q=%41%4"), &out);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !port.scripts.isEmpty(); }, kEventWaitMs));
    const std::string script = port.scripts.last().toStdString();
    EXPECT_THAT(script, testing::HasSubstr("max=" + std::to_string(net_client::kMaxAnswerBytes)));
    EXPECT_THAT(script, testing::HasSubstr("/api/v1/user/notice/fetch?q=%41%4\""))
        << "a place marker in the address stays as it is";
    const QString id = port.lastRequestId();
    const QString prefix = QString(R"({"id":"%1","status":200,"body":")").arg(id);
    // The body alone has the full permitted length, so the id, the status and the closing
    // characters push the message over.
    QString tooLong = prefix + QString(AirportGateway::kMaxWebMessageChars, u'x') + "\"}";
    gateway().onMessage(tooLong);
    // Gives a message taken by mistake time to reach the result before its absence is checked.
    QTest::qWait(20);
    EXPECT_FALSE(out.has_value()) << "a message past the bound is not taken";
    EXPECT_TRUE(logged("网页回的消息超过上限"));
    // Refusing the long message leaves the request waiting, so one of normal size with the same id
    // still completes it.
    gateway().onMessage(prefix + "{}\"}");
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, kEventWaitMs));
    EXPECT_EQ(out->body, "{}");
}

TEST_F(GatewayTest, WhenEveryWayFailsTheBlockPageComesBackWithItsStatus) {
    a.respond(answer(403, "<html>blocked</html>"));
    b.respond(fault(FixtureResponse::Fault::drop));
    gateway().setBases({a.baseUrl(), b.baseUrl()});
    FakePort port;
    FakeMount mount(gateway(), port, a.baseUrl(), false);
    // As a background request it may not use the page. A's 403 is then the best there is to
    // return, since B's dropped connection has no status at all.
    Response r = request("/api/v1/user/getSubscribe", true);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "<html>blocked</html>");
    EXPECT_EQ(mount.changes, 0) << "a background request never mounts the web view";
    EXPECT_TRUE(logged("网关: 后台请求全挂,不启动网页兜底 /api/v1/user/getSubscribe"));
}

TEST_F(GatewayTest, SendsARefererWithoutThePortAndKeepsTheCallersOwn) {
    a.respond(answer(200, "{}"));
    gateway().setBases({a.baseUrl()});
    request("/api/v1/guest/comm/config");
    // The base has a port of its own, so this shows that the default Referer leaves it out. The
    // next request shows that a caller's value replaces the default even under a lower-case name.
    EXPECT_EQ(a.requests().last().headers.value("referer"), "http://127.0.0.1/");
    request("/api/v1/guest/comm/config", false, {{"referer", "https://mine.example/"}});
    EXPECT_EQ(a.requests().last().headers.value("referer"), "https://mine.example/");
    b.respond(answer(200, "{}"));
    // B is not in the list of bases, so it gets no probe and the single request counted is this
    // one.
    request(b.baseUrl() + "/absolute");
    EXPECT_EQ(b.requests().size(), 1) << "an address starting with http is used as it is";
}

TEST_F(GatewayTest, JsonReturnsAnObjectWhateverTheStatus) {
    a.respond(answer(401, "{\"message\":\"未登录\"}"));
    gateway().setBases({a.baseUrl()});
    // The outer optional tells whether the call has finished, the inner one whether it brought a
    // JSON object.
    std::optional<std::optional<QJsonObject>> out;
    keep(gateway().json("/api/v1/user/info", {}, true), &out);
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, kEventWaitMs));
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ((*out)->value("message").toString(), "未登录");
}

// The panel's own refusal of the token on a user call ends the session, with its message, once
// however often it is repeated; a firewall's 403, a bare one, other paths and statuses never do.
TEST_F(GatewayTest, OnlyThePanelsRefusalOfTheTokenEndsTheSession) {
    // The spaces around the message are deliberate: the held message is expected trimmed, and the
    // row with nothing but spaces counts as having no message.
    const QByteArray refused = R"({"message":" 未登录或登陆已过期 "})";
    const AirportGateway::Headers token{{"Authorization", "auth-1"}};
    struct Case {
        const char* what;
        int status;
        QByteArray body;
        const char* path;
        AirportGateway::Headers headers;
        const char* ended;  // the message then held for the token
    } cases[] = {
        {"403 with the panel's message", 403, refused, "/api/v1/user/info", token,
         "未登录或登陆已过期"},
        {"401 with it", 401, refused, "/api/v1/user/order/fetch", token, "未登录或登陆已过期"},
        {"a challenge page", 403, "<html>blocked</html>", "/api/v1/user/info", token, "(none)"},
        {"a 403 without a message", 403, R"({"data":null})", "/api/v1/user/info", token, "(none)"},
        {"a blank message", 403, R"({"message":"  "})", "/api/v1/user/info", token, "(none)"},
        {"a sign-in path", 403, refused, "/api/v1/passport/auth/login", token, "(none)"},
        {"the subscription download", 403, refused, "/api/v1/client/subscribe?token=s", token,
         "(none)"},
        {"a call without a token", 403, refused, "/api/v1/user/info", {}, "(none)"},
        {"a server error", 500, refused, "/api/v1/user/info", token, "(none)"},
    };
    gateway().setBases({a.baseUrl()});
    SessionEndedSignal& ended = gateway().sessionEndedSignal();
    int emitted = 0;
    QObject::connect(&ended, &SessionEndedSignal::ended, [&] { ++emitted; });
    const QUrl panel(a.baseUrl() + "/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Most rows use the same token, and a refusal is told once per token. Without clearing, a
        // later row would find the old message and see no new signal.
        ended.clear();
        emitted = 0;
        // Each row starts with a session cookie, since a row that ends the session removes it.
        net_client::sharedCookies().take(panel, {"laravel_session=alice; Path=/"});
        a.respond(answer(c.status, c.body));
        // Sent twice so that a repeated refusal shows up as a second signal. Being background
        // requests, neither may bring in the web page after the refusal.
        request(c.path, true, c.headers);
        request(c.path, true, c.headers);
        const bool sessionEnded = QLatin1String(c.ended) != "(none)";
        EXPECT_EQ(ended.messageFor("auth-1").value_or("(none)").toStdString(), c.ended);
        EXPECT_EQ(emitted, sessionEnded ? 1 : 0);
        // The session's cookies end with it.
        EXPECT_EQ(net_client::sharedCookies().headerFor(panel).isEmpty(), sessionEnded);
    }
}

// The mounted page's answer is the panel's too.
TEST_F(GatewayTest, ARefusalThroughTheMountedPageEndsTheSession) {
    a.respond(answer(403, "<html>challenge</html>"));
    gateway().setBases({a.baseUrl()});
    FakePort port;
    FakeMount mount(gateway(), port, a.baseUrl());
    std::optional<Response> out;
    keep(gateway().request("/api/v1/user/info", {{"Authorization", "auth-1"}}), &out);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !port.scripts.isEmpty(); }, kEventWaitMs));
    // The body is a string that itself holds JSON, hence the escaped quotes. A's own 403 was a
    // challenge page and ends nothing; it is this message, which arrives through the page, that
    // does.
    gateway().onMessage(
        QString(R"({"id":"%1","status":403,"body":"{\"message\":\"未登录或登陆已过期\"}"})")
            .arg(port.lastRequestId()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, kEventWaitMs));
    EXPECT_EQ(out->status, 403);
    EXPECT_EQ(gateway().sessionEndedSignal().messageFor("auth-1").value_or("(none)").toStdString(),
              "未登录或登陆已过期");
}

TEST_F(GatewayTest, WithoutAWebViewTheFallbackBacksOffLongerEachTime) {
    // No bases and nobody to mount the view: no network attempt at all.
    Response first = request("/api/v1/guest/comm/config");
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.body, "gateway-not-ready");
    // During the back-off the fallback is turned down with a reason of its own, which tells it
    // apart from a page that was asked for and never came.
    EXPECT_EQ(request("/x").body, "gateway-web-backoff");
    EXPECT_TRUE(logged("网关: 网页兜底进入退避,5 分钟内不再启动"));
    // The wait doubles from 5 minutes to 10 and 20 and then stops at 30, where doubling would give
    // 40. The clock moves a full hour each round, longer than the longest wait, so every request
    // here tries the fallback again.
    for (int minutes : {10, 20, 30, 30}) {
        clock.advance(60LL * 60 * 1000);
        EXPECT_EQ(request("/x").body, "gateway-not-ready");
        EXPECT_TRUE(logged(QString("网页兜底进入退避,%1 分钟内不再启动").arg(minutes)));
    }
}

TEST_F(GatewayTest, RunsTheRequestInTheMountedPageAndTakesItsAnswer) {
    a.respond(answer(403, "<html>challenge</html>"));
    gateway().setBases({a.baseUrl()});
    FakePort port;
    FakeMount mount(gateway(), port, a.baseUrl());
    std::optional<Response> out;
    keep(gateway().request("/api/v1/passport/auth/login",
                           {{"Content-Type", "application/x-www-form-urlencoded"}}, "POST",
                           QString("email=a\"b</script>"), false),
         &out);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !port.scripts.isEmpty(); }, kEventWaitMs));
    const QString script = port.scripts.last();
    // The quote gains a backslash so that it can't end the literal, while the rest of the value
    // stays as it was.
    EXPECT_THAT(script.toStdString(), testing::HasSubstr("\"email=a\\\"b</script>\""))
        << "values are embedded as JSON literals";
    EXPECT_THAT(script.toStdString(), testing::HasSubstr("\"credentials\":\"include\""));
    // Browsers set this header themselves and don't let a page's fetch supply it.
    EXPECT_THAT(script.toStdString(), testing::Not(testing::HasSubstr("Referer")));
    const QString id = port.lastRequestId();
    EXPECT_GE(id.size(), 30) << "request ids are not guessable";

    // An unknown id and a text that isn't JSON must both be ignored, leaving the request open for
    // the message with the right id.
    gateway().onMessage(R"({"id":"r0","status":200,"body":"forged"})");
    gateway().onMessage("not json");
    // A status with a fraction is cut, not rounded: 200.9 becomes 200, not 201.
    gateway().onMessage(
        QString(R"({"id":"%1","status":200.9,"body":"{\"data\":\"ok\"}"})").arg(id));
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, kEventWaitMs));
    EXPECT_EQ(out->status, 200);
    EXPECT_EQ(out->body, "{\"data\":\"ok\"}");
    EXPECT_TRUE(logged("首选接口不通,先把网页兜底挂起来预热"));

    // The idle time starts to count after the answer. When it is up the signal turns false, and
    // FakeMount releases the port in response.
    clock.advance(AirportGateway::kWebIdleMs);
    EXPECT_FALSE(gateway().webFallbackSignal().value()) << "released after 90 s without use";
    EXPECT_TRUE(logged("网页兜底闲置 90s,已卸掉"));
}

TEST_F(GatewayTest, APageThatNeverAnswersCostsTwentySeconds) {
    a.respond(answer(403, "<html>challenge</html>"));
    gateway().setBases({a.baseUrl()});
    FakePort port;
    FakeMount mount(gateway(), port, a.baseUrl());
    std::optional<Response> out;
    keep(gateway().request("/x"), &out);
    // The script must be out before the clock moves, because the limit being tested is the page's
    // time to answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !port.scripts.isEmpty(); }, kEventWaitMs));
    const QString id = port.lastRequestId();
    clock.advance(AirportGateway::kWebAnswerMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, kEventWaitMs));
    // Once the page has been asked, its time-out is the outcome, and A's earlier 403 is not
    // returned in its place.
    EXPECT_EQ(out->status, 0);
    EXPECT_EQ(out->body, "timeout");
    gateway().onMessage(QString(R"({"id":"%1","status":200,"body":"late"})").arg(id));  // dropped
}

// An order, a payment or a cancellation that may have reached the panel is never sent again on
// another base or through the web page; one that surely never arrived may be.
TEST_F(GatewayTest, ASendOnceRequestTakesAnotherRoadOnlyWhenItSurelyNeverArrived) {
    struct Case {
        const char* name;
        FixtureResponse apiOnA;  // the probe path of A always answers
        bool closeA;             // A refuses connections: a single base, then the web page
        bool sendOnce;
        int status;
        const char* body;
        int requestsToA;
        int requestsToB;
        bool webUsed;
        // The page's message, or none: the page never answers.
        const char* webMessage = R"("status":200,"body":"{\"data\":\"web\"}")";
    };
    // The page reports a failed fetch as status 0 with a body starting "ERR:". That doesn't say
    // whether the panel got the request, so a send-once request has to stop there.
    const char* failed = R"("status":0,"body":"ERR:TypeError: Failed to fetch")";
    const char* moved = R"("status":0,"body":"ERR:redirect")";
    // The redirect leads to a port that refuses connections. That refusal belongs to the second
    // step and must not pass for proof that the order never arrived.
    FixtureResponse redirected =
        answer(303, "<html>moved</html>");  // the order was placed; where it leads is refused
    redirected.headers = {
        {"Location", QStringLiteral("http://127.0.0.1:%1/order/1").arg(closedPort()).toUtf8()}};
    // The question in each row is whether the panel may have seen the order. A dropped connection
    // leaves that open, so a send-once request ends after one try, while an ordinary one is sent
    // to A twice and then to B. A challenge page or a refused connection means it did not arrive,
    // so the next road is open. The last two rows differ just in sendOnce: the same silence from
    // the page gives "gateway-maybe-sent" in one and "timeout" in the other.
    const Case cases[] = {
        {"dropped", fault(FixtureResponse::Fault::drop), false, true, 0, "gateway-maybe-sent", 1, 0,
         false},
        {"dropped, ordinary", fault(FixtureResponse::Fault::drop), false, false, 200,
         "{\"data\":1}", 2, 1, false},
        {"challenge page", answer(403, "<html>challenge</html>"), false, true, 200, "{\"data\":1}",
         1, 1, false},
        {"redirected", redirected, false, true, 0, "gateway-maybe-sent", 1, 0, false},
        {"refused", {}, true, true, 200, "{\"data\":\"web\"}", 0, 0, true},
        // Through the page, only an answer with a status says what became of it.
        {"the page's fetch failed", {}, true, true, 0, "gateway-maybe-sent", 0, 0, true, failed},
        {"the page's fetch redirected", {}, true, true, 0, "gateway-maybe-sent", 0, 0, true, moved},
        {"the page never answers", {}, true, true, 0, "gateway-maybe-sent", 0, 0, true, nullptr},
        {"the page never answers, ordinary", {}, true, false, 0, "timeout", 0, 0, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole table, so each row clears the gateway and the log itself.
        // Otherwise the chosen base, a back-off or an old log line would carry over.
        AirportGateway::resetForTest();
        clearLog();
        // New servers for each row, so that their request counts start from zero.
        HttpFixture first, second;
        first.setHandler([&c](const FixtureRequest& r) {
            return r.target.startsWith(AirportGateway::kProbePath) ? answer(200, "{}") : c.apiOnA;
        });
        second.respond(answer(200, "{\"data\":1}"));
        FakePort port;
        FakeMount mount(gateway(), port, first.baseUrl());
        // The address stays in use after closing, so connecting to it is refused. There is no wait
        // for a chosen base here, since no probe can pass.
        if (c.closeA) {
            first.close();
            gateway().setBases({first.baseUrl()});
        } else {
            gateway().setBases({first.baseUrl(), second.baseUrl()});
            ASSERT_TRUE(QTest::qWaitFor([&] { return logged("选定接口 #1"); }, kEventWaitMs));
        }
        std::optional<Response> out;
        keep(gateway().request("/api/v1/user/order/save", {}, "POST", QString("plan_id=1"), false,
                               c.sendOnce),
             &out);
        if (c.webUsed) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !port.scripts.isEmpty(); }, kEventWaitMs));
            if (c.webMessage) {
                gateway().onMessage(
                    QStringLiteral(R"({"id":"%1",%2})")
                        .arg(port.lastRequestId(), QString::fromUtf8(c.webMessage)));
            } else {
                clock.advance(AirportGateway::kWebAnswerMs);
            }
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, kEventWaitMs));
        EXPECT_EQ(out->status, c.status);
        EXPECT_EQ(out->body, c.body);
        // Probes reach the same servers and depend on timing, so only requests to other paths are
        // counted.
        auto orders = [](const HttpFixture& server) {
            return std::count_if(server.requests().begin(), server.requests().end(),
                                 [](const FixtureRequest& r) {
                                     return !r.target.startsWith(AirportGateway::kProbePath);
                                 });
        };
        EXPECT_EQ(orders(first), c.requestsToA);
        EXPECT_EQ(orders(second), c.requestsToB);
        EXPECT_EQ(port.scripts.isEmpty(), !c.webUsed);
        // The log line must appear in exactly those rows that end as "gateway-maybe-sent", so it
        // is also checked for absence in the others.
        EXPECT_EQ(
            logged("网关: 请求可能已到后台,不换路重发(免得重复下单/付款) /api/v1/user/order/save"),
            std::string_view(c.body) == "gateway-maybe-sent");
    }
}

// An origin is the scheme and host in lower case, without the path, and with the port unless it is
// the scheme's default. Port 443 is dropped for https but kept for http, and a text that is no
// address gives an empty string.
TEST(Origin, DropsOnlyTheSchemesDefaultPort) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"https://x.example:443", "https://x.example"},
        {"HTTPS://X.Example:443/api/v1", "https://x.example"},
        {"http://x.example:80/", "http://x.example"},
        {"https://x.example", "https://x.example"},
        {"http://x.example:443", "http://x.example:443"},
        {"https://x.example:80", "https://x.example:80"},
        {"https://x.example:8443", "https://x.example:8443"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"not an address", ""},
    };
    for (const auto& [address, origin] : cases) EXPECT_EQ(originOf(address), origin) << address;
    // A base spelt with its default port is the page it loads.
    EXPECT_EQ(originOf("https://x.example:443"), originOf("https://x.example/"));
}

TEST_F(GatewayTest, APageOfAnotherOriginIsNeverUsed) {
    a.respond(answer(403, "<html>challenge</html>"));
    gateway().setBases({a.baseUrl()});
    FakePort port;
    FakeMount mount(gateway(), port, a.baseUrl());
    // Slots run in the order they were connected, so this one comes after FakeMount's and replaces
    // the origin it has just set. The page is then bound and ready, but belongs to another site.
    QObject::connect(&gateway().webFallbackSignal(), &WebFallbackSignal::changed, &mount,
                     [&port](bool) { port.origin = "https://elsewhere.example"; });
    Response r = request("/x");
    EXPECT_TRUE(port.scripts.isEmpty()) << "nothing runs in a foreign page";
    EXPECT_EQ(r.status, 403) << "the best answer comes back instead";
}

}  // namespace
