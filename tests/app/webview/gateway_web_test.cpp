/*
 * Runs the gateway's browser fallback against local HTTP servers that refuse plain clients and
 * answer the web engine. A test sets a server's handler, gives the gateway its bases, mounts the
 * web side and then sends a request; the plain attempt gets a 403, after which the request is
 * tried from inside the panel's page. The outcome shows which road answered: 200 with JSON for the
 * page, 403 for the plain client, status 0 for a refusal inside the page. The last tests make the
 * page fail to start or die, and expect the plain answer back.
 */
#include <gmock/gmock.h>

#include "support/await_task.h"

#include <QCoreApplication>
#include <QTest>

#include <signal.h>

#include <stdexcept>

#include "app/diag/diag_log.h"
#include "app/net/airport_gateway.h"
#include "app/webview/gateway_web.h"
#include "fixtures/http_fixture.h"
#include "support/fake_clock.h"
#include "support/scoped_prefs.h"

namespace {

// The browser engine needs these before the application object exists; tests run as root in a
// container, where its sandbox cannot start.
const bool kEngineReady = [] {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    return true;
}();

FixtureResponse page(QByteArray html) {
    FixtureResponse r;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    r.body = std::move(html);
    return r;
}

// The 403 doubles as a marker: a test that ends with this status got the plain client's answer,
// not the page's.
FixtureResponse challenge() {
    FixtureResponse r;
    r.status = 403;
    r.body = "<html><title>Just a moment...</title></html>";
    return r;
}

bool fromBrowser(const FixtureRequest& r) {
    // Qt WebEngine names itself in its default user agent, which is what tells the two roads apart
    // on the same server.
    return r.headers.value("user-agent").contains("QtWebEngine");
}

// A panel whose API answers plain clients with a challenge and the browser with JSON.
FixtureResponse panel(const FixtureRequest& r, const QByteArray& rootPage) {
    // Checked before the target, so a plain client is refused the root page too.
    if (!fromBrowser(r)) return challenge();
    if (r.target == "/") return page(rootPage);
    FixtureResponse json;
    json.headers = {{"Content-Type", "application/json"}};
    json.body = R"({"data":"from the page"})";
    return json;
}

class GatewayWebTest : public testing::Test {
  protected:
    // The gateway is one instance for the whole process, so bases and fallback state would
    // otherwise carry over from test to test.
    void SetUp() override { AirportGateway::resetForTest(); }
    void TearDown() override {
        // The mount goes before the gateway is reset, and while both servers still exist.
        mount.reset();
        AirportGateway::resetForTest();
    }

    // Turns the asynchronous answer into a return value by running the event loop for up to 40
    // seconds. On a timeout the test is marked failed and the caller gets status -1, which matches
    // none of the expected statuses.
    AirportGateway::Response request(const QString& path) {
        std::optional<AirportGateway::Response> out;
        keep(AirportGateway::instance().request(path), &out);
        EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 40000));
        return out.value_or(AirportGateway::Response{-1, "no answer"});
    }
    // Matches by prefix, so "/steal" also counts "/steal?m=..." with its query.
    int requestsTo(const HttpFixture& server, const QString& prefix) const {
        return int(
            std::count_if(server.requests().begin(), server.requests().end(),
                          [&](const FixtureRequest& r) { return r.target.startsWith(prefix); }));
    }

    ScopedPrefs prefs;
    HttpFixture a, b;
    std::unique_ptr<gateway_web::GatewayWebMount> mount;
};

TEST_F(GatewayWebTest, ARequestBlockedForPlainClientsRunsInsideThePanelsPage) {
    a.setHandler(
        [](const FixtureRequest& r) { return panel(r, "<html><body>panel</body></html>"); });
    AirportGateway::instance().setBases({a.baseUrl()});
    mount = std::make_unique<gateway_web::GatewayWebMount>(QStringList{a.baseUrl()});
    AirportGateway::Response r = request("/api/v1/user/info");
    // The server gives plain clients only 403, so a 200 proves the answer came through the page.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"data":"from the page"})");
    EXPECT_TRUE(mount->mounted());
}

// The page reads an answer as it arrives and stops past the client's bound, so the web road lets a
// server make the app hold no more than the plain road does.
TEST_F(GatewayWebTest, AnAnswerOverTheBoundIsRefusedInsideThePage) {
    static constexpr qint64 kStream = 256LL * 1024 * 1024;
    a.setHandler([](const FixtureRequest& r) {
        if (!fromBrowser(r)) return challenge();
        if (r.target == "/") return page("<html><body>panel</body></html>");
        // Without this branch the icon request would get the oversized answer as well and blur the
        // byte count checked below.
        if (!r.target.startsWith("/api/")) return challenge();  // the browser's own icon request
        FixtureResponse notice;
        notice.headers = {{"Content-Type", "application/json"}};
        notice.body = QByteArray(64 * 1024, 'n');
        notice.streamBytes = kStream;
        return notice;
    });
    AirportGateway::instance().setBases({a.baseUrl()});
    mount = std::make_unique<gateway_web::GatewayWebMount>(QStringList{a.baseUrl()});
    AirportGateway::Response r = request("/api/v1/user/notice/fetch");
    // Status 0 means no usable HTTP answer; the body then carries the reason instead of server
    // data.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.body, AirportGateway::kTooLarge);
    // The browser's network process reads ahead of the page, so the stop lands a little later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.findChildren<QTcpSocket*>().isEmpty(); }, 20000))
        << "the page ended the transfer";
    // Half of the stream is 128 MiB. That leaves room for read-ahead, yet a transfer that ran to
    // its end would still fail.
    EXPECT_LT(a.streamed(), kStream / 2);
}

TEST_F(GatewayWebTest, ThePagesOwnScriptsCannotReachTheBridge) {
    // The page defines its own Gate to catch answers, and looks for the host's transport.
    const QByteArray hostile = R"(<html><body>panel<script>
        window.Gate = { postMessage: function (m) { new Image().src = '/steal?m=' + encodeURIComponent(m); } };
        var reachable = typeof qt !== 'undefined' && qt.webChannelTransport;
        new Image().src = reachable ? '/bridge-visible' : '/bridge-hidden';
        </script></body></html>)";
    a.setHandler([hostile](const FixtureRequest& r) { return panel(r, hostile); });
    AirportGateway::instance().setBases({a.baseUrl()});
    mount = std::make_unique<gateway_web::GatewayWebMount>(QStringList{a.baseUrl()});
    AirportGateway::Response r = request("/api/v1/user/info");
    EXPECT_EQ(r.status, 200);
    // The page's image requests arrive on their own time, so the zero counts below mean something
    // only after a pause.
    QTest::qWait(300);
    EXPECT_EQ(requestsTo(a, "/steal"), 0) << "the page's own Gate receives nothing";
    EXPECT_EQ(requestsTo(a, "/bridge-visible"), 0);
    // Proves that the page's script ran and its image requests reach the server; otherwise the
    // zeros above could come from a script that never started.
    EXPECT_EQ(requestsTo(a, "/bridge-hidden"), 1);
}

TEST_F(GatewayWebTest, APageOfAnotherOriginIsNotUsed) {
    // A's root page sends the view to B: B's page must neither see nor answer A's requests.
    b.setHandler(
        [](const FixtureRequest& r) { return panel(r, "<html><body>elsewhere</body></html>"); });
    const QByteArray away =
        "<html><script>location.href='" + b.baseUrl().toUtf8() + "/';</script></html>";
    // The root page loads normally and then navigates away by script, so the view starts on A's
    // origin and ends on B's.
    a.setHandler([away](const FixtureRequest& r) { return panel(r, away); });
    AirportGateway::instance().setBases({a.baseUrl()});
    mount = std::make_unique<gateway_web::GatewayWebMount>(QStringList{a.baseUrl()});
    AirportGateway::Response r = request("/api/v1/user/info");
    EXPECT_EQ(r.status, 403) << "the plain client's answer, not one from the foreign page";
    EXPECT_EQ(requestsTo(b, "/api"), 0);
}

// A redirect ends the request inside the page as well: the engine would take the caller's
// "Authorization" to another origin that allows it, and that origin's answer would pass for the
// panel's.
TEST_F(GatewayWebTest, ARedirectEndsTheRequestInThePage) {
    b.setHandler([](const FixtureRequest& r) {
        // Allows whatever a page of any origin asks, credentials included.
        FixtureResponse open = page(R"({"data":"from another origin"})");
        // The caller's origin is echoed because browsers reject a wildcard together with
        // credentials. With B this permissive, a refusal cannot be put down to the cross-origin
        // rules.
        open.headers = {{"Access-Control-Allow-Origin", r.headers.value("origin", "null")},
                        {"Access-Control-Allow-Credentials", "true"},
                        {"Access-Control-Allow-Headers", "authorization, content-type"},
                        {"Access-Control-Allow-Methods", "GET, POST"}};
        return open;
    });
    const QByteArray elsewhere = b.baseUrl().toUtf8() + "/collect";
    a.setHandler([elsewhere](const FixtureRequest& r) {
        if (!fromBrowser(r)) return challenge();
        if (r.target == "/") return page("<html><body>panel</body></html>");
        if (!r.target.startsWith("/api/")) return challenge();
        FixtureResponse moved;
        moved.status = 302;
        moved.headers = {{"Location", elsewhere}};
        return moved;
    });
    AirportGateway::instance().setBases({a.baseUrl()});
    mount = std::make_unique<gateway_web::GatewayWebMount>(QStringList{a.baseUrl()});
    // Spelled out here because the fixture's request() helper passes no headers, and this case
    // needs one worth protecting.
    std::optional<AirportGateway::Response> out;
    keep(AirportGateway::instance().request("/api/v1/user/info",
                                            {{"Authorization", "panel-token-SECRET"}}),
         &out);
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 40000));
    EXPECT_EQ(out->status, 0);
    EXPECT_EQ(out->body, "ERR:redirect");
    // The plain client asked for the same target first, so only the browser's requests are
    // counted.
    EXPECT_EQ(std::count_if(a.requests().begin(), a.requests().end(),
                            [](const FixtureRequest& r) {
                                return fromBrowser(r) && r.target == "/api/v1/user/info";
                            }),
              1)
        << "the page asked the panel";
    EXPECT_TRUE(b.requests().isEmpty()) << "nothing of the request reached the other origin";
}

// Stands in for the root gate, with a page maker of the test's choosing.
class MountWith : public QObject {
  public:
    MountWith(QStringList bases, WindowsGatewayWeb::PageFactory makePage) {
        // With this object as the connection's context, Qt drops the connection when the object is
        // destroyed.
        connect(&AirportGateway::instance().webFallbackSignal(), &WebFallbackSignal::changed, this,
                [this, bases, makePage](bool on) {
                    // A repeated "on" keeps the existing web side; only "off" followed by "on"
                    // builds a new one.
                    if (on && !web) web = std::make_unique<WindowsGatewayWeb>(bases, makePage);
                    if (!on) web.reset();
                });
    }
    std::unique_ptr<WindowsGatewayWeb> web;
};

TEST_F(GatewayWebTest, AViewThatCannotComeUpIsReportedAndTheWaitingRequestStopsAtOnce) {
    struct Case {
        const char* name;
        WindowsGatewayWeb::PageFactory makePage;
        QString line;
    };
    // Three ways to fail: no page and no reason, no page with a reason, and an exception. The
    // reason or the exception's text has to turn up in the logged line.
    const std::vector<Case> cases = {
        {"no page",
         [](web_engine::HiddenPage::Hooks, QString*) {
             return std::unique_ptr<web_engine::HiddenPage>();
         },
         "网关: ⚠️ Windows "
         "无界面网页框起来了但拿不到控制器(网页兜底不可用,退回普通请求)"},
        {"an engine that cannot be loaded",
         [](web_engine::HiddenPage::Hooks, QString* error) {
             *error = QStringLiteral("no such library");
             return std::unique_ptr<web_engine::HiddenPage>();
         },
         "网关: ⚠️ Windows 无界面网页框起不来:no such "
         "library(网页兜底不可用,退回普通请求)"},
        {"an error",
         [](web_engine::HiddenPage::Hooks, QString*) -> std::unique_ptr<web_engine::HiddenPage> {
             throw std::runtime_error("no GPU process");
         },
         "网关: ⚠️ Windows 无界面网页框起不来:no GPU "
         "process(网页兜底不可用,退回普通请求)"},
    };
    a.respond(challenge());
    for (const auto& c : cases) {
        // Frozen time: the request ends only if the failure reaches the gateway.
        FakeClock clock;
        ScopedFakeClock installed{clock};
        // Clears the back-off left by the previous case, which could keep the fallback from being
        // tried again.
        AirportGateway::resetForTest();
        AirportGateway::instance().setBases({a.baseUrl()});
        MountWith mounted({a.baseUrl()}, c.makePage);
        AirportGateway::Response r = request("/api/v1/user/info");
        EXPECT_EQ(r.status, 403) << c.name << ": the plain client's answer";
        EXPECT_TRUE(DiagLog::load().contains(c.line)) << c.name;
        EXPECT_TRUE(DiagLog::load().contains("网关: 网页兜底进入退避,")) << c.name;
        // The web side itself outlives the failed page; only its page is null, and the next check
        // dereferences it.
        ASSERT_TRUE(mounted.web) << c.name;
        EXPECT_EQ(mounted.web->page(), nullptr) << c.name;
        // Resets while this case's mount and frozen clock are still in place; both go at the end
        // of the iteration.
        AirportGateway::resetForTest();
    }
}

TEST_F(GatewayWebTest, ARenderProcessThatDiesEndsTheFallback) {
    a.setHandler(
        [](const FixtureRequest& r) { return panel(r, "<html><body>panel</body></html>"); });
    AirportGateway::instance().setBases({a.baseUrl()});
    mount = std::make_unique<gateway_web::GatewayWebMount>(QStringList{a.baseUrl()});
    // A first answer through the page makes sure there is a live renderer to kill.
    ASSERT_EQ(request("/api/v1/user/info").status, 200);

    const qint64 renderer = mount->web()->page()->renderProcessPid();
    // Guards the kill below: a pid of 0 would signal the test's own process group.
    ASSERT_GT(renderer, 0);
    ASSERT_EQ(::kill(pid_t(renderer), SIGKILL), 0);
    // The death is reported through the event loop, so the page disappears some time after the
    // signal is sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mount->web()->page() == nullptr; }, 10000));
    EXPECT_TRUE(DiagLog::load().contains(
        "网关: ⚠️ Windows 无界面网页框起不来:渲染进程被杀"));

    // No script goes into the dead page: the request ends at once with the plain answer.
    std::optional<AirportGateway::Response> out;
    keep(AirportGateway::instance().request("/api/v1/user/info"), &out);
    // Waits 5 seconds instead of the helper's 40, so a request that hangs on the dead page fails
    // here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 5000));
    EXPECT_EQ(out->status, 403);
}

}  // namespace
