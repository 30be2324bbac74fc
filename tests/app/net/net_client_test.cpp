/*
 * Runs the network client and the public clock check against HTTP servers inside the test process,
 * and checks what comes back, how often it was asked for and what was reported. The usual path is
 * to script a server, send through request() or robustSend(), then compare the answer, the
 * diagnostic lines and the server's request count. awaitTask() runs a request to its end, while
 * keep() only starts it, so a test can move the fake clock in between. The client, its cookies and
 * the measured clock skew are global state, which is why the fixture resets them before and after
 * a test.
 */
#include <gmock/gmock.h>

#include "support/await_task.h"

#include <QPointer>
#include <QTest>

#include <zlib.h>

#include "app/diag/diag_log.h"
#include "app/net/net_client.h"
#include "fixtures/http_fixture.h"
#include "support/closed_port.h"
#include "support/event_wait.h"
#include "support/fake_clock.h"
#include "support/scoped_prefs.h"

using net_client::Answer;

// Texts in failures as they read.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// Under AddressSanitizer, freed memory is filled: Qt's own code is not instrumented, so a network
// reply freed while Qt still runs it would otherwise pass unnoticed in quarantine.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    // Fills up to the first 64 KiB of a freed block with the byte 190 (0xBE), so a stale pointer
    // read from it is garbage and tends to crash at once instead of still looking like a live
    // object.
    return "max_free_fill_size=65536:free_fill_byte=190";
}

namespace {

// Sets just status, body and headers; the other fields keep their defaults, so tests that need a
// fault or a stream length set it on the returned value.
FixtureResponse reply(int status, QByteArray body,
                      QList<QPair<QByteArray, QByteArray>> headers = {}) {
    FixtureResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

// The C locale keeps day and month names English whatever the machine's language. 'GMT' is literal
// text in the format, so the time has to be converted to UTC first for the label to be true.
QByteArray httpDate(const QDateTime& utc) {
    return QLocale::c().toString(utc.toUTC(), "ddd, dd MMM yyyy HH:mm:ss 'GMT'").toLatin1();
}

// Base for tests that touch net_client's global state. The reset runs on both sides of a test, so
// neither what ran before nor a test that stopped half way influences the next one.
class NetClientTest : public testing::Test {
  protected:
    void SetUp() override { net_client::resetForTest(); }
    // Empties the treated-as-public list here and not only in the test that fills it, because a
    // failed ASSERT leaves the test body early.
    void TearDown() override {
        net_client::treatAsPublicForTest({});
        net_client::resetForTest();
    }

    // Sends through robustRequest(), which yields just the optional answer. Tests that also need
    // to know whether a request was too large or unsent call robustSend() and set up their own
    // diagnostics.
    QCoro::Task<std::optional<Answer>> request(const QString& url, net_client::Headers headers = {},
                                               net_client::RequestOptions options = {}) {
        // Replaces any onDiag the caller had set. The lambda holds `this`, so the task must end
        // before the fixture is destroyed.
        options.onDiag = [this](const QString& line) { diag << line; };
        return net_client::robustRequest(url, std::move(headers), std::move(options));
    }

    // Declared before `installed`, which refers to it: members are destroyed in reverse order, so
    // the fake clock is uninstalled while it still exists.
    FakeClock clock{QDateTime(QDate(2025, 1, 9), QTime(12, 0), Qt::UTC)};
    ScopedFakeClock installed{clock};
    ScopedPrefs prefs;
    HttpFixture server;
    QStringList diag;
};

// Whitespace counts as blank: the body has three bytes, yet both reports say len=0. A blank body
// is retried once, and after the second one the caller gets nothing.
TEST_F(NetClientTest, ABlankBodyTwiceIsNoAnswerAndReplacesTheClient) {
    server.respond(reply(200, "  \n"));
    // A QPointer turns null when its object is destroyed, so it watches the old client without
    // keeping it alive.
    QPointer<net_client::Client> before = &net_client::sharedIoClient();
    auto answer = awaitTask(request(server.baseUrl() + "/api/v1/guest/comm/config"));
    EXPECT_FALSE(answer.has_value());
    EXPECT_EQ(diag, (QStringList{"io HTTP200 len=0(空,第1次)", "io HTTP200 len=0(空,第2次)"}));
    // The old client need not be gone when the request returns, so the event loop runs until it is
    // deleted or the wait is over.
    EXPECT_TRUE(QTest::qWaitFor([&] { return before.isNull(); }, kEventWaitMs))
        << "the old client is closed";
}

// The status plays no part in the retry: 503 comes with 17 bytes of text, so the first attempt is
// final and is reported with that length.
TEST_F(NetClientTest, AnyStatusWithABodyIsAnAnswerAfterOneAttempt) {
    server.respond(reply(503, "<html>busy</html>"));
    auto answer = awaitTask(request(server.baseUrl() + "/x"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 503);
    EXPECT_EQ(answer->body, "<html>busy</html>");
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(diag, QStringList{"io HTTP503 len=17"});
}

TEST_F(NetClientTest, SendsItsHeadersAndBodyAndLetsTheCallerOverride) {
    // Has to come before the request, since the version ends up in the User-Agent checked below.
    net_client::applyVersionName("1.7.2");
    server.respond(reply(200, "{}"));
    net_client::RequestOptions post;
    post.method = "POST";
    post.body = "email=a%40b.c";
    // The caller's lower-case "accept" must replace the client's own value, not be sent beside it.
    // The result is dropped because what matters here is what the server received.
    awaitTask(request(
        server.baseUrl() + "/api/v1/passport/auth/login",
        {{"accept", "text/html"}, {"Content-Type", "application/x-www-form-urlencoded"}}, post));
    ASSERT_EQ(server.requests().size(), 1);
    const FixtureRequest& sent = server.requests().first();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, "email=a%40b.c");
    EXPECT_EQ(sent.headers.value("user-agent"), "ulvan/halvenor/1.7.2");
    EXPECT_EQ(sent.headers.value("accept"), "text/html");
    EXPECT_EQ(sent.headers.value("content-type"), "application/x-www-form-urlencoded");
}

// A body is cut off once it passes its request's bound, by its declared length or as it arrives,
// and is not asked for again; the server stops short of what it would have sent.
TEST_F(NetClientTest, ABodyOverItsBoundIsCutOffAsItArrives) {
    // 64 KiB is 65536 bytes, so the declared length of 65537 in the cases is the smallest that
    // breaks the bound, while a body of exactly 65536 must still pass.
    constexpr qsizetype kBound = 64 * 1024;
    constexpr qint64 kStream = 48 * 1024 * 1024;
    struct Case {
        const char* what;
        qsizetype bound;
        qint64 streamBytes;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool cut;
    };
    const Case cases[] = {
        {"streamed past the bound", kBound, kStream, {}, true},
        {"declared over the bound", kBound, kStream, {{"Content-Length", "65537"}}, true},
        {"exactly the bound", kBound, kBound, {}, false},
        {"panel answers by default", net_client::kMaxAnswerBytes, kStream, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpFixture streaming;
        // The body is a 64 KiB block and streamBytes is the total to send: 48 MiB in the cases
        // that are cut, exactly one block in the case that fits.
        FixtureResponse response = reply(200, QByteArray(64 * 1024, 'x'), c.headers);
        response.streamBytes = c.streamBytes;
        streaming.respond(response);
        net_client::RequestOptions options;
        // Leaves the option untouched for the last case, so that it exercises the default bound
        // and not an equal value passed by hand.
        if (c.bound != net_client::kMaxAnswerBytes) options.maxBodyBytes = c.bound;
        QStringList lines;
        options.onDiag = [&lines](const QString& line) { lines << line; };
        const net_client::Outcome outcome =
            awaitTask(net_client::robustSend(streaming.baseUrl() + "/x", {}, options));
        EXPECT_EQ(streaming.requests().size(), 1);
        if (!c.cut) {
            ASSERT_TRUE(outcome.answer.has_value());
            EXPECT_EQ(outcome.answer->body.size(), c.bound);
            EXPECT_FALSE(outcome.tooLarge);
            continue;
        }
        // An oversized answer has its own flag, which tells it from a failed connection. It is not
        // "unsent" either, since the server had received the request and was answering.
        EXPECT_FALSE(outcome.answer.has_value());
        EXPECT_TRUE(outcome.tooLarge);
        EXPECT_FALSE(outcome.unsent);
        EXPECT_EQ(
            lines,
            QStringList{QStringLiteral("io-ERR(第1次) answer larger than %1 bytes").arg(c.bound)});
        // The fixture's open connections are its QTcpSocket children, so an empty list means the
        // client hung up. Waiting for that first also means the byte count read next no longer
        // grows.
        EXPECT_TRUE(QTest::qWaitFor([&] { return streaming.findChildren<QTcpSocket*>().isEmpty(); },
                                    kEventWaitMs))
            << "the connection is closed";
        // The server can write more than the client accepts, because sockets buffer data on both
        // sides. Half of the stream, 24 MiB of 48, leaves room for that and still proves the
        // transfer was stopped.
        EXPECT_LT(streaming.streamed(), c.streamBytes / 2) << streaming.streamed();
    }
}

// `block` repeated `times`, gzip-compressed as a server sends it with "Content-Encoding: gzip".
QByteArray gzipped(const QByteArray& block, int times = 1) {
    z_stream z{};
    // Window bits of 15 are the largest window; adding 16 makes zlib write a gzip header and
    // trailer instead of its own format.
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY),
              Z_OK);
    QByteArray out;
    char buffer[64 * 1024];
    // Feeds the same block again on each pass, so a huge body never has to exist in memory
    // uncompressed. Only the last pass uses Z_FINISH: with times = 80 that is i = 79, and with
    // times = 1 it is the first pass. Finishing earlier would end the stream too soon.
    for (int i = 0; i < times; ++i) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.constData()));
        z.avail_in = uInt(block.size());
        const int flush = i + 1 == times ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled buffer means deflate may still hold output, so it is called again
        // with a fresh buffer until some space is left over. The bytes to keep are the buffer size
        // minus what remained free.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

// Frames data as one HTTP chunk: its size in hex without a prefix, then the data, each followed by
// CRLF. Sixteen bytes start with "10". The closing "0" chunk is left to the caller, so a test can
// leave it out.
QByteArray chunk(const QByteArray& data) {
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

// Sends `raw` after the head as it stands (no length of its own), then closes.
FixtureResponse rawBody(int status, QByteArray raw, QList<QPair<QByteArray, QByteArray>> headers,
                        qint64 bytes = -1) {
    FixtureResponse r = reply(status, std::move(raw), std::move(headers));
    // A negative count means the body exactly once. A larger one lets a short body stand for a
    // long transfer, as the cut cases below do.
    r.streamBytes = bytes < 0 ? r.body.size() : bytes;
    return r;
}

// An answer is an answer only when all of it arrived: a status with a body cut short, by a
// connection closed early or a chunked body without its last chunk, is a failed attempt; an error
// status whose whole body arrived is an answer the caller reads.
TEST_F(NetClientTest, OnlyAWholeBodyIsAnAnswerWhateverTheStatus) {
    const QByteArray line = "vless://uuid@host.example:443?security=tls#line\n";
    const QByteArray json = R"({"message":"未登录或登陆已过期"})";
    struct Case {
        const char* what;
        FixtureResponse response;
        int status;  // 0: no answer
        QByteArray body;
    };
    // The cut cases end in different ways. The line is 48 bytes, so the first sends 24,000 of
    // 1,000,000 declared bytes; the second sends 20 chunks and no closing one; the third sends a
    // full JSON text but declares 4096 bytes. Judging by status or by readable content alone would
    // accept some of them.
    const Case cases[] = {
        {"half of a declared length",
         rawBody(200, line, {{"Content-Length", "1000000"}}, 500 * line.size()),
         0,
         {}},
        {"chunked, cut before its last chunk",
         rawBody(200, chunk(line), {{"Transfer-Encoding", "chunked"}}, 20 * chunk(line).size()),
         0,
         {}},
        {"an error status, cut",
         rawBody(403, json, {{"Content-Length", "4096"}}, json.size()),
         0,
         {}},
        {"chunked and whole",
         rawBody(200, chunk(line) + "0\r\n\r\n", {{"Transfer-Encoding", "chunked"}}), 200, line},
        {"forbidden, whole", reply(403, json), 403, json},
        {"unauthorised, whole", reply(401, json), 401, json},
        {"unprocessable, whole", reply(422, json), 422, json},
        {"server error, whole", reply(500, "oops"), 500, "oops"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.respond(c.response);
        diag.clear();
        // The server is shared by the cases and its request list keeps growing, so the counts are
        // compared with the value before each case.
        const auto before = server.requests().size();
        auto answer = awaitTask(request(server.baseUrl() + "/api/v1/client/subscribe"));
        if (c.status == 0) {
            // The streamed text is evaluated only when the expectation fails, which is exactly
            // when there is an answer to dereference.
            EXPECT_FALSE(answer.has_value()) << answer->body.size();
            EXPECT_EQ(server.requests().size(), before + 2) << "a cut answer is asked for again";
            EXPECT_EQ(diag.value(0),
                      "io-ERR(第1次) connection closed before the end of the answer");
            continue;
        }
        // Uses EXPECT with value_or() instead of ASSERT, so a missing answer fails this case and
        // the remaining ones still run.
        EXPECT_TRUE(answer.has_value()) << diag.join(" | ").toStdString();
        EXPECT_EQ(answer.value_or(Answer{}).status, c.status);
        EXPECT_EQ(answer.value_or(Answer{}).body.toUtf8(), c.body);
    }
}

// A compressed body is inflated as it arrives, within the request's bound: a bomb stops there and
// is not asked for again. A body is an answer only once its stream has ended, whatever the framing
// said: a gzip stream cut short inside a whole message (its length declared to match, or chunked
// with its last chunk) and one that does not inflate are failed attempts.
TEST_F(NetClientTest, ACompressedBodyIsAnAnswerOnlyWhenItsStreamEndsWithinTheBound) {
    // The JSON is 16 bytes, so the expected "len=16" shows that reports give the inflated length
    // and not the number of bytes on the wire.
    const QByteArray json = R"({"data":[1,2,3]})";
    const QByteArray honest = gzipped(json);
    const QByteArray subscription =
        gzipped(QByteArray("vless://2b1c7f3e-0000-4000-8000-000000000001@v.example.com:443#line\n")
                    .repeated(4000));
    // Half of the compressed bytes is a valid start of a gzip stream without its end. The framing
    // around it is complete, so only the inflater can notice that something is absent.
    const QByteArray cut = subscription.left(subscription.size() / 2);
    const QList<QPair<QByteArray, QByteArray>> gzip{{"Content-Encoding", "gzip"}};
    const QList<QPair<QByteArray, QByteArray>> gzipChunked{{"Content-Encoding", "gzip"},
                                                           {"Transfer-Encoding", "chunked"}};
    struct Case {
        const char* what;
        FixtureResponse response;
        int status;  // 0: no answer
        const char* line;
        int requests;
    };
    // The bomb inflates to 80 MiB, 83,886,080 bytes, against a bound of 67,108,864, while its
    // compressed form is tiny; so the bound has to be applied to the inflated bytes. Trying again
    // would give the same result, hence one request, where the damaged bodies get two.
    const Case cases[] = {
        {"honest", reply(200, honest, gzip), 200, "io HTTP200 len=16", 1},
        {"honest, an error status", reply(422, honest, gzip), 422, "io HTTP422 len=16", 1},
        {"a bomb", reply(200, gzipped(QByteArray(1024 * 1024, 'U'), 80), gzip), 0,
         "io-ERR(第1次) answer larger than 67108864 bytes", 1},
        {"cut short, its length declared", reply(200, cut, gzip), 0,
         "io-ERR(第1次) compressed answer cut short", 2},
        {"cut short, chunked to its last chunk",
         rawBody(200, chunk(cut) + "0\r\n\r\n", gzipChunked), 0,
         "io-ERR(第1次) compressed answer cut short", 2},
        {"not gzip at all", reply(200, QByteArray(4096, 'x'), gzip), 0,
         "io-ERR(第1次) answer in an encoding that could not be read", 2},
        {"an encoding never asked for", reply(200, json, {{"Content-Encoding", "br"}}), 0,
         "io-ERR(第1次) answer in an encoding that could not be read", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.respond(c.response);
        const auto before = server.requests().size();
        net_client::RequestOptions options;
        options.maxBodyBytes = 64 * 1024 * 1024;
        QStringList lines;
        options.onDiag = [&lines](const QString& line) { lines << line; };
        const net_client::Outcome outcome =
            awaitTask(net_client::robustSend(server.baseUrl() + "/x", {}, options));
        // Only the first attempt's line is compared; the request count below shows whether there
        // was a second.
        EXPECT_EQ(lines.value(0), QString::fromUtf8(c.line));
        EXPECT_EQ(server.requests().size(), before + c.requests);
        if (c.status != 0) {
            ASSERT_TRUE(outcome.answer.has_value());
            EXPECT_EQ(outcome.answer->status, c.status);
            EXPECT_EQ(outcome.answer->body.toUtf8(), json);
            continue;
        }
        EXPECT_FALSE(outcome.answer.has_value()) << outcome.answer->body.size();
        // Among the cases without an answer, the bomb is the only one with a single request, so
        // that count doubles as the expected tooLarge value.
        EXPECT_EQ(outcome.tooLarge, c.requests == 1);
        EXPECT_FALSE(outcome.unsent);
    }
    // The client names the encodings it accepts itself. "br" is not among them, which is why a
    // body marked so cannot be read.
    EXPECT_EQ(server.requests().value(0).headers.value("accept-encoding"), "gzip, deflate");
}

// A redirect's own head and body say nothing of the answer: its declared length is not held
// against the bound, and the answer it leads to is. After a POST, a 303 goes on as a GET.
TEST_F(NetClientTest, ARedirectIsFollowedWhateverItsOwnLength) {
    // The final reply repeats the method and body it received, so a test can see from the answer
    // alone what the redirect turned the request into.
    server.setHandler([](const FixtureRequest& r) {
        if (r.target == "/moved") {
            // These 3 MiB would be too large as an answer, as "/big" proves with the same size
            // under the default bound; on a redirect they must not matter.
            return reply(302, QByteArray(3 * 1024 * 1024, 'r'), {{"Location", "/here"}});
        }
        if (r.target == "/posted") return reply(303, "", {{"Location", "/here"}});
        if (r.target == "/moved-far") return reply(302, "", {{"Location", "/big"}});
        if (r.target == "/big") return reply(200, QByteArray(3 * 1024 * 1024, 'b'));
        return reply(200, "arrived by " + r.method + " with '" + r.body + "'");
    });
    auto answer = awaitTask(request(server.baseUrl() + "/moved"));
    ASSERT_TRUE(answer.has_value()) << diag.join(" | ").toStdString();
    EXPECT_EQ(answer->body, "arrived by GET with ''");

    net_client::RequestOptions post;
    post.method = "POST";
    post.body = "email=a%40b.c";
    answer = awaitTask(request(server.baseUrl() + "/posted", {}, post));
    ASSERT_TRUE(answer.has_value()) << diag.join(" | ").toStdString();
    EXPECT_EQ(answer->body, "arrived by GET with ''");

    // The counterpart of the first request: the redirect itself is empty, and the 3 MiB answer
    // behind it is what breaks the bound.
    const net_client::Outcome far =
        awaitTask(net_client::robustSend(server.baseUrl() + "/moved-far"));
    EXPECT_FALSE(far.answer.has_value());
    EXPECT_TRUE(far.tooLarge);
}

// A request never takes the caller's credentials to another origin (scheme, host or port): a
// redirect there goes without "Authorization", "Cookie", "Proxy-Authorization" and the headers the
// caller marks as secret, and never repeats a body there (a 307 or 308 of the sign-in would send
// the e-mail and password). Within the origin a redirect keeps both.
TEST_F(NetClientTest, CredentialsStayWithTheOriginTheRequestWasAddressedTo) {
    // Runs on the same host as `server` but on another port, which is enough to make it another
    // origin.
    HttpFixture other;
    other.setHandler([](const FixtureRequest& r) { return reply(200, "other: " + r.method); });
    const QByteArray elsewhere = other.baseUrl().toUtf8() + "/elsewhere";
    // Takes `elsewhere` by value, so the handler does not depend on a local of the test.
    server.setHandler([elsewhere](const FixtureRequest& r) {
        if (r.target == "/api/v1/user/info") return reply(302, "", {{"Location", elsewhere}});
        if (r.target == "/login-307") return reply(307, "", {{"Location", elsewhere}});
        if (r.target == "/login-308") return reply(308, "", {{"Location", elsewhere}});
        if (r.target == "/login-303") return reply(303, "", {{"Location", elsewhere}});
        if (r.target == "/same-308") return reply(308, "", {{"Location", "/here"}});
        return reply(200, "panel: " + r.method + " authorization=" +
                              r.headers.value("authorization") + " body=" + r.body);
    });
    // The first three names are withheld from another origin by default; "X-Panel-Key" is withheld
    // only because the options below mark it as secret.
    const net_client::Headers credentials{{"Authorization", "panel-token-SECRET"},
                                          {"Cookie", "laravel_session=alice"},
                                          {"Proxy-Authorization", "Basic YTpi"},
                                          {"X-Panel-Key", "k-SECRET"}};
    const QString signIn = "email=victim%40example.com&password=hunter2";
    struct Case {
        const char* what;
        const char* path;
        bool post;
        const char* answer;  // "" for none
    };
    // A 303 turns the POST into a GET without a body, so it may go to the other host. A 307 or 308
    // would repeat the body there and is refused, but within the origin the 308 keeps method, body
    // and credentials.
    const Case cases[] = {
        {"user info redirected to another host", "/api/v1/user/info", false, "other: GET"},
        {"sign-in answered 307", "/login-307", true, ""},
        {"sign-in answered 308", "/login-308", true, ""},
        {"sign-in answered 303", "/login-303", true, "other: GET"},
        {"a 308 within the origin", "/same-308", true,
         "panel: POST authorization=panel-token-SECRET "
         "body=email=victim%40example.com&password=hunter2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = other.requests().size();
        net_client::RequestOptions options;
        if (c.post) {
            options.method = "POST";
            options.body = signIn;
        }
        // Written in lower case while the header is sent as "X-Panel-Key": the names have to match
        // regardless of case.
        options.secretHeaders = {"x-panel-key"};
        options.onDiag = [this](const QString& line) { diag << line; };
        diag.clear();
        const net_client::Outcome outcome =
            awaitTask(net_client::robustSend(server.baseUrl() + c.path, credentials, options));
        // A missing answer becomes a default Answer, whose empty body equals the "" that marks the
        // refused cases.
        EXPECT_EQ(outcome.answer.value_or(Answer{}).body, QString::fromUtf8(c.answer))
            << diag.join(" | ").toStdString();
        if (!*c.answer) {
            EXPECT_EQ(other.requests().size(), before) << "nothing reaches the other host";
            EXPECT_THAT(diag.value(0).toStdString(),
                        testing::HasSubstr("redirect refused: the body would go to"));
            EXPECT_FALSE(outcome.unsent) << "the panel had answered";
        }
    }
    // Checks all that reached the other host after the loop, so one set of rules covers both
    // redirects that were followed.
    for (const FixtureRequest& r : other.requests()) {
        EXPECT_EQ(r.headers.value("authorization"), "");
        EXPECT_EQ(r.headers.value("cookie"), "");
        EXPECT_EQ(r.headers.value("proxy-authorization"), "");
        EXPECT_EQ(r.headers.value("x-panel-key"), "");
        EXPECT_EQ(r.body, "");
    }
    // The user info redirect and the 303 make two. Without this count the loop above would also
    // pass if nothing had arrived at all.
    EXPECT_EQ(other.requests().size(), 2);
}

// A public server's redirect never leads to a loopback or private address, by its name or by the
// address a name leads to: the request is refused before it is sent there.
TEST_F(NetClientTest, APublicServersRedirectNeverReachesALocalAddress) {
    // A second loopback address gives a server whose IP differs from that of `server`, so one can
    // be treated as public while the other stays local. The test stops here if the machine cannot
    // listen on it.
    HttpFixture far(QHostAddress(QStringLiteral("127.0.0.2")));
    ASSERT_TRUE(far.isListening());
    net_client::treatAsPublicForTest({QHostAddress(QStringLiteral("127.0.0.2"))});
    server.respond(reply(200, "local service"));
    const QByteArray local = server.baseUrl().toUtf8() + "/admin";
    // Leads to the same server by name, so the check has to look at the address the name resolves
    // to and not just at the text of the URL.
    const QByteArray named =
        QStringLiteral("http://localhost:%1/admin").arg(server.serverPort()).toUtf8();
    far.setHandler([&](const FixtureRequest& r) {
        if (r.target == "/to-local") return reply(302, "", {{"Location", local}});
        if (r.target == "/to-a-name") return reply(302, "", {{"Location", named}});
        if (r.target == "/to-public") return reply(302, "", {{"Location", "/here"}});
        return reply(200, "public");
    });
    for (const char* path : {"/to-local", "/to-a-name"}) {
        SCOPED_TRACE(path);
        diag.clear();
        net_client::RequestOptions options;
        options.onDiag = [this](const QString& line) { diag << line; };
        const net_client::Outcome outcome =
            awaitTask(net_client::robustSend(far.baseUrl() + path, {}, options));
        EXPECT_FALSE(outcome.answer.has_value());
        // The redirecting server had received the request, so a refusal at the second hop does not
        // make it unsent.
        EXPECT_FALSE(outcome.unsent);
        EXPECT_THAT(diag.value(0).toStdString(), testing::HasSubstr("is a local address"));
    }
    EXPECT_TRUE(server.requests().isEmpty()) << "the local service saw nothing";
    // The same server redirecting to itself must still work; otherwise refusing all of its
    // redirects would pass the checks above.
    EXPECT_EQ(awaitTask(request(far.baseUrl() + "/to-public")).value_or(Answer{}).body, "public");

    // Between local servers (the stand-ins, a panel on the local network) redirects are fine.
    net_client::treatAsPublicForTest({});
    EXPECT_EQ(awaitTask(request(far.baseUrl() + "/to-local")).value_or(Answer{}).body,
              "local service");
}

// The shared client sends a server's cookies back to that origin only, and forgets them all when
// the account goes: nothing of alice's goes out with bob's first call.
TEST_F(NetClientTest, CookiesGoBackToTheirOriginUntilTheAccountGoes) {
    HttpFixture otherPort;
    otherPort.respond(reply(200, "other"));
    server.setHandler([](const FixtureRequest& r) {
        if (r.target == "/api/v1/passport/auth/login")
            return reply(200, "{}", {{"Set-Cookie", "laravel_session=alice; Path=/; HttpOnly"}});
        return reply(200, "cookie=" + r.headers.value("cookie"));
    });
    // Needed only for its Set-Cookie; the next call must send that cookie without the caller doing
    // anything.
    awaitTask(request(server.baseUrl() + "/api/v1/passport/auth/login"));
    EXPECT_EQ(awaitTask(request(server.baseUrl() + "/api/v1/user/info")).value_or(Answer{}).body,
              "cookie=laravel_session=alice");
    awaitTask(request(otherPort.baseUrl() + "/x"));
    EXPECT_EQ(otherPort.requests().value(0).headers.value("cookie"), "")
        << "another port of the same host is another origin";

    // Only the cookies are dropped here, without a full reset, and the same address must then
    // receive an empty Cookie header.
    net_client::forgetCookies();
    EXPECT_EQ(awaitTask(request(server.baseUrl() + "/api/v1/user/info")).value_or(Answer{}).body,
              "cookie=");
}

TEST_F(NetClientTest, FailedAttemptsAreReportedAndRetriedOnce) {
    FixtureResponse drop;
    drop.fault = FixtureResponse::Fault::drop;
    server.respond(drop);
    EXPECT_FALSE(awaitTask(request(server.baseUrl() + "/x")).has_value());
    ASSERT_EQ(diag.size(), 2);
    EXPECT_THAT(diag[0].toStdString(), testing::StartsWith("io-ERR(第1次) "));
    EXPECT_THAT(diag[1].toStdString(), testing::StartsWith("io-ERR(第2次) "));

    // An address that cannot be used also goes through both attempts and is reported twice,
    // although no server is involved.
    diag.clear();
    EXPECT_FALSE(awaitTask(request("not a url")).has_value());
    EXPECT_EQ(diag.size(), 2);
}

TEST_F(NetClientTest, EachAttemptIsCappedAtFifteenSeconds) {
    FixtureResponse hang;
    hang.fault = FixtureResponse::Fault::hang;
    server.respond(hang);
    // The outer optional is filled when the task ends and the inner one holds its answer, so
    // "still running" and "ended without an answer" can be told apart.
    std::optional<std::optional<Answer>> answer;
    keep(request(server.baseUrl() + "/slow"), &answer);
    // The clock may move only once the request has reached the server; before that, the time would
    // pass outside the attempt being measured.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, kEventWaitMs));
    clock.advance(14999);
    // Gives the event loop a chance to act on a timer that fired too early; without it the check
    // below would pass simply because nothing had run yet.
    QTest::qWait(20);
    EXPECT_TRUE(diag.isEmpty());
    // Completes 15000 ms exactly. The second attempt then starts with its own full 15 seconds,
    // which the later advance uses up.
    clock.advance(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 2; }, kEventWaitMs));
    EXPECT_EQ(diag, QStringList{"io-ERR(第1次) timed out"});
    clock.advance(15000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kEventWaitMs));
    EXPECT_FALSE(answer->has_value());
}

TEST_F(NetClientTest, AddressesAreReadTolerantly) {
    struct Case {
        const char* name;
        QString address;
        QString target;  // what the server receives, decoded; empty: the attempt fails unsent
    };
    server.respond(reply(200, "ok"));
    const QString base = server.baseUrl();
    // Characters that are not legal in a URL are repaired in path and query, but not in the host.
    // An existing "%7C" must stay as it is: encoding it again would arrive as "%257C" and decode
    // to "%7C" instead of a bar. File and FTP addresses are turned down like malformed ones.
    const std::vector<Case> cases = {
        {"a converter's bar", base + "/sub?target=clash&url=a|b", "/sub?target=clash&url=a|b"},
        {"braces", base + "/s/{token}", "/s/{token}"},
        {"a blank", base + "/a b?q=x y", "/a b?q=x y"},
        {"already encoded", base + "/a%7Cb", "/a|b"},
        {"a blank in the host", "http://127.0.0 .1/x", ""},
        {"no host", "http:///x", ""},
        {"no scheme", "127.0.0.1/x", ""},
        {"an open bracket", "http://[::1/x", ""},
        {"not an address", "not a url", ""},
        {"a file on a share", "file://127.0.0.1/etc/hostname", ""},
        {"a local file", "file:///etc/hostname", ""},
        {"another scheme", "ftp://127.0.0.1/x", ""},
    };
    for (const auto& c : cases) {
        const auto before = server.requests().size();
        // Calls the single attempt directly, so there is no retry and the server's count grows by
        // exactly one or not at all.
        auto result = awaitTask(
            net_client::httpOnce(net_client::sharedIoClient(), c.address, "GET", {}, std::nullopt));
        if (c.target.isEmpty()) {
            EXPECT_FALSE(result.answer.has_value()) << c.name;
            EXPECT_THAT(result.error.toStdString(), testing::StartsWith("bad address")) << c.name;
            EXPECT_EQ(server.requests().size(), before) << c.name;
            continue;
        }
        ASSERT_TRUE(result.answer.has_value()) << c.name << ": " << result.error.toStdString();
        EXPECT_EQ(result.answer->body, "ok") << c.name;
        ASSERT_EQ(server.requests().size(), before + 1) << c.name;
        const QString sent = server.requests().last().target;
        // The raw target is checked for blanks, which would break the request line, and then
        // compared in decoded form, so the test does not prescribe which other characters get
        // encoded.
        EXPECT_FALSE(sent.contains(' ')) << c.name;
        EXPECT_EQ(QUrl::fromPercentEncoding(sent.toUtf8()), c.target) << c.name;
    }
}

TEST_F(NetClientTest, CertificatesAreVerified) {
    HttpFixture tls(HttpFixture::Scheme::https);
    tls.respond(reply(200, "secret"));
    EXPECT_FALSE(awaitTask(request(tls.baseUrl() + "/x")).has_value())
        << "a self-signed server fails";
    EXPECT_THAT(diag.value(0).toStdString(), testing::StartsWith("io-ERR(第1次) "));

    // Once the client trusts it, the same server answers.
    net_client::trustForTest(tls.certificate().toPem());
    auto answer = awaitTask(request(tls.baseUrl() + "/x"));
    // Taken back before the ASSERT, which could leave the test early and let the trust reach later
    // tests.
    net_client::trustForTest({});
    ASSERT_TRUE(answer.has_value()) << diag.join(" | ").toStdString();
    EXPECT_EQ(answer->body, "secret");
}

TEST_F(NetClientTest, QuickProbeRecognisesBlockPagesAndCapsItsWait) {
    struct Case {
        const char* name;
        FixtureResponse response;
        bool reachable;
    };
    FixtureResponse hang;
    hang.fault = FixtureResponse::Fault::hang;
    // The text decides, not the status: a 404 with ordinary content counts as reachable, while a
    // block page does not even with status 200.
    const std::vector<Case> cases = {
        {"a page", reply(200, "{\"data\":{}}"), true},
        {"an error status with a body", reply(404, "not here"), true},
        {"blank", reply(200, " "), false},
        {"block page", reply(200, "<title>Access denied | ERROR 1020</title>"), false},
        {"blocked", reply(403, "Sorry, You have been blocked"), false},
    };
    for (const auto& c : cases) {
        server.respond(c.response);
        EXPECT_EQ(awaitTask(net_client::quickProbe(server.baseUrl())), c.reachable) << c.name;
    }
    server.respond(hang);
    std::optional<bool> probed;
    keep(net_client::quickProbe(server.baseUrl()), &probed);
    // The five cases above sent one request each, so the sixth is the hanging one. This also shows
    // that a blank answer is not retried here, unlike in robustRequest().
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 6; }, kEventWaitMs));
    // The probe's cap is 4 seconds, far below the 15 of an ordinary attempt.
    clock.advance(4000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return probed.has_value(); }, kEventWaitMs));
    EXPECT_FALSE(*probed);
}

TEST_F(NetClientTest, DateHeadersGiveARoughSkewUntilAClockCheck) {
    // The server's date is 90 seconds behind the local clock and the skew becomes +90: positive
    // means the local clock is fast.
    server.respond(reply(200, "ok", {{"Date", httpDate(clock.now().addSecs(-90))}}));
    awaitTask(request(server.baseUrl()));
    EXPECT_EQ(net_client::clockSkewSeconds, 90);
    EXPECT_EQ(net_client::clockSkewSource, "http");
    EXPECT_TRUE(net_client::clockSkewIsStale()) << "a Date-header value always counts as stale";

    // The next reply still carries a date 90 seconds behind, but a value from a clock check
    // outranks it and must survive the request.
    net_client::recordClockSkewFromCheck(7);
    awaitTask(request(server.baseUrl()));
    EXPECT_EQ(net_client::clockSkewSeconds, 7);
    EXPECT_EQ(net_client::clockSkewSource, "ntp");
}

TEST_F(NetClientTest, AClockCheckValueGoesStale) {
    net_client::recordClockSkewFromCheck(3);
    EXPECT_FALSE(net_client::clockSkewIsStale());
    clock.advance(9 * 60 * 1000);
    EXPECT_FALSE(net_client::clockSkewIsStale());
    // Brings the age from nine minutes to exactly ten, so a value is already stale at the limit
    // and not only beyond it.
    clock.advance(60 * 1000);
    EXPECT_TRUE(net_client::clockSkewIsStale()) << "ten minutes old";

    net_client::recordClockSkewFromCheck(3);
    // Shifts add up: 5000 ms in total is tolerated, 5001 ms is not.
    clock.shiftWall(5000);
    EXPECT_FALSE(net_client::clockSkewIsStale());
    clock.shiftWall(1);
    EXPECT_TRUE(net_client::clockSkewIsStale()) << "the system clock was moved";
}

TEST(HttpDate, ParsesTheThreeForms) {
    // One instant for all three spellings: the two-digit year 94 has to become 1994, the day
    // padded with a blank has to be read as 6, and the form without a zone has to be taken as UTC.
    QDateTime expected(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC);
    EXPECT_EQ(net_client::parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), expected);
    EXPECT_EQ(net_client::parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), expected);
    EXPECT_EQ(net_client::parseHttpDate("Sun Nov  6 08:49:37 1994"), expected);
    EXPECT_EQ(net_client::parseHttpDate("yesterday"), std::nullopt);
    EXPECT_EQ(net_client::parseHttpDate(""), std::nullopt);
}

class ClockCheckTest : public NetClientTest {
  protected:
    // One server per answer, each a given number of seconds behind the local clock.
    QStringList serversBehindBy(std::initializer_list<int> seconds) {
        QStringList addresses;
        for (int s : seconds) {
            // Owned by `fixtures` and not by this function, so the servers go on listening after
            // their addresses are returned and until the test ends.
            auto* fixture = new HttpFixture;
            fixtures.emplace_back(fixture);
            // Dates the server s seconds in the past, so measuring it should give a skew of +s.
            // The fake clock supplies the time, which keeps the value exact to the second.
            fixture->respond(reply(204, "", {{"Date", httpDate(clock.now().addSecs(-s))}}));
            addresses << fixture->baseUrl() + "/generate_204";
        }
        return addresses;
    }
    std::vector<std::unique_ptr<HttpFixture>> fixtures;
};

TEST_F(ClockCheckTest, TakesTheMedianWhenTwoAgree) {
    // Sorted, the answers are 3, 4, 60 and 61. With an even count the upper of the two middle
    // values is taken, 60, and 61 agrees with it, which makes the two of four in the log line.
    EXPECT_EQ(awaitTask(ClockCheck::measure(8000, serversBehindBy({61, 3, 60, 4}))), 60);
    EXPECT_THAT(
        DiagLog::load().toStdString(),
        testing::HasSubstr("时钟: 公共授时量到偏差 60 秒(正数=本机快;2/4 家一致:3/4/60/61)"));
}

TEST_F(ClockCheckTest, ASilentServerIsNoAnswerOnceItsConnectTimeOutStrikes) {
    // Qt's transfer timer (real time) ends the reply from inside itself; the fake clock holds
    // the check's own cap back.
    HttpFixture silent;
    FixtureResponse hang;
    hang.fault = FixtureResponse::Fault::hang;
    silent.respond(hang);
    std::optional<std::optional<int64_t>> out;
    keep(ClockCheck::one(silent.baseUrl() + "/generate_204", 300), &out);
    // The limit of 300 ms runs in real time, so this waits in real time as well, with ample room
    // for a slow machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 5000));
    EXPECT_EQ(*out, std::nullopt);
    // Keeps the event loop running a little longer, so that anything the ended reply left to do
    // happens inside this test, where use of freed memory would show.
    QTest::qWait(50);
}

TEST_F(ClockCheckTest, NoVerdictWithoutAgreementOrAnswers) {
    // The middle value is 40, but neither 1 nor 90 is near it, so three answers still give no
    // verdict.
    EXPECT_EQ(awaitTask(ClockCheck::measure(8000, serversBehindBy({1, 40, 90}))), std::nullopt);
    EXPECT_THAT(DiagLog::load().toStdString(),
                testing::HasSubstr("时钟: 几家授时对不上(1/40/90),这次不下结论"));

    QStringList one = serversBehindBy({5});
    // The second address refuses the connection and leaves one answer, which has nothing to be
    // compared with.
    one << "http://127.0.0.1:1/";  // nobody listens there
    EXPECT_EQ(awaitTask(ClockCheck::measure(8000, one)), std::nullopt);
    EXPECT_THAT(DiagLog::load().toStdString(),
                testing::HasSubstr("时钟: 只问到 1 家公共授时,不下结论"));
}

}  // namespace

// Orders and payments must not reach the panel twice: a quiet re-send on a reused connection and
// our second attempt are allowed only when the first surely never got there.
TEST_F(NetClientTest, ASendOnceRequestGoesAgainOnlyWhenItSurelyNeverArrived) {
    FixtureResponse drop;
    drop.fault = FixtureResponse::Fault::drop;
    // The server answers, but the place it points to refuses connections. That separates "the
    // first server got it" from "the last connection failed".
    const FixtureResponse movedToNowhere =
        reply(303, "",
              {{"Location", QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort()).toUtf8()}});
    // `requests` counts what the server saw and `attempts` what the client reported. They differ
    // when a connection fails before any request is sent: no requests, two attempts.
    struct Case {
        const char* name;
        bool tls;  // a self-signed server: the handshake fails
        std::function<void(HttpFixture&)> prepare;
        bool sendOnce;
        int requests;
        bool answered;
        bool unsent;
        int attempts;
    };
    // Retrying depends on whether the request can have arrived. A dropped connection leaves that
    // open, so a send-once request stops there, while a refused connection or a failed handshake
    // rules it out and allows a second attempt. A blank reply counts as an answer for a send-once
    // request, because trying again could repeat the order.
    const Case cases[] = {
        {"dropped", false, [&](HttpFixture& s) { s.respond(drop); }, true, 1, false, false, 1},
        {"dropped, ordinary", false, [&](HttpFixture& s) { s.respond(drop); }, false, 2, false,
         false, 2},
        {"blank answer", false, [](HttpFixture& s) { s.respond(reply(200, "")); }, true, 1, true,
         false, 1},
        {"refused", false, [](HttpFixture& s) { s.close(); }, true, 0, false, true, 2},
        {"untrusted TLS", true, [](HttpFixture&) {}, true, 0, false, true, 2},
        // A redirect's status says the request arrived: one that may be sent only once follows
        // none, and whatever comes after a status never makes a request "never sent".
        {"redirected", false, [&](HttpFixture& s) { s.respond(movedToNowhere); }, true, 1, false,
         false, 1},
        {"redirected, ordinary", false, [&](HttpFixture& s) { s.respond(movedToNowhere); }, false,
         2, false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpFixture target(c.tls ? HttpFixture::Scheme::https : HttpFixture::Scheme::http);
        // Read before prepare(), which closes the server in the "refused" case; the address must
        // still name the port it had been listening on.
        const QString address = target.baseUrl() + "/api/v1/user/order/checkout";
        c.prepare(target);
        net_client::RequestOptions post;
        post.method = "POST";
        post.body = "trade_no=2025&method=1";
        post.sendOnce = c.sendOnce;
        post.onDiag = [this](const QString& line) { diag << line; };
        diag.clear();
        net_client::Outcome outcome = awaitTask(net_client::robustSend(address, {}, post));
        EXPECT_EQ(outcome.answer.has_value(), c.answered);
        EXPECT_EQ(outcome.unsent, c.unsent);
        EXPECT_EQ(diag.size(), c.attempts) << diag.join(" | ").toStdString();
        EXPECT_EQ(target.requests().size(), c.requests);
        // A second attempt has to carry the full body again, so both requests of the ordinary
        // cases are checked.
        for (const FixtureRequest& sent : target.requests()) {
            EXPECT_EQ(sent.body, post.body->toUtf8());
        }
    }
}

namespace {

TEST_F(ClockCheckTest, ProbesComeFromTheEnvironmentWhenItNamesThem) {
    // The environment belongs to the whole process, so the old value is saved here and put back at
    // the end. The checks in between are EXPECTs, so a failed one does not skip that last step.
    const QByteArray before = qgetenv("HALVENOR_CLOCK_PROBES");
    qunsetenv("HALVENOR_CLOCK_PROBES");
    EXPECT_EQ(ClockCheck::probeAddresses(), ClockCheck::kProbeAddresses);
    const QStringList local = serversBehindBy({30, 31, 30});
    // Adds blanks around the entries and empty ones between double commas; the parsed list must
    // equal the plain one, in the same order.
    qputenv("HALVENOR_CLOCK_PROBES", (" " + local.join(" ,, ") + " ").toUtf8());
    EXPECT_EQ(ClockCheck::probeAddresses(), local);
    // Called without arguments to show that the list from the environment is really used. Sorted,
    // the skews are 30, 30 and 31, so the median is 30.
    EXPECT_EQ(awaitTask(ClockCheck::measure()), 30) << "the default list is the local one";
    qputenv("HALVENOR_CLOCK_PROBES", before);
}

}  // namespace
