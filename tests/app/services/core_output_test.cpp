/*
 * Checks the core_output functions that turn raw text and bytes into values: URL test lines,
 * traffic totals and rates, and the control endpoint's HTTP answers. The line, totals and rate
 * functions are called with one input and judged by what they return, while HttpAnswerReader keeps
 * state between calls. It takes bytes through feed(), is told of a closed connection through
 * end(), and is then asked for its state, status, body and whether the connection can be used
 * again. The tests build a new reader for each pass, so nothing carries over from one row to the
 * next.
 */
#include <gmock/gmock.h>

#include <limits>

#include "app/services/core_output.h"

using core_output::parseTrafficTotals;
using core_output::parseUrlTestLine;
using core_output::trafficRate;
using Kind = core_output::UrlTestLine::Kind;

TEST(UrlTestLine, ResultsEndsAndIgnoredLines) {
    // The spaces around the object are tolerated, the fraction is cut rather than rounded (120.9
    // gives 120), and a reason may stand beside a measured delay.
    const auto result = parseUrlTestLine(R"(  {"node":"A","delay":120.9,"reason":"OK_RETRY"} )");
    EXPECT_EQ(result.kind, Kind::result);
    EXPECT_EQ(result.node, "A");
    EXPECT_EQ(result.delay, 120);
    EXPECT_EQ(result.reason, "OK_RETRY");
    // A node without a delay reads as -1, so a failed test cannot be confused with a measured 0.
    EXPECT_EQ(parseUrlTestLine(R"({"node":"B","reason":"DIAL_TIMEOUT"})").delay, -1);

    // An end line is known by "done" and names no node; its total and timeout describe the whole
    // run.
    const auto end = parseUrlTestLine(R"({"done":true,"total":7,"timeout":true})");
    EXPECT_EQ(end.kind, Kind::end);
    EXPECT_EQ(end.total, 7);
    EXPECT_TRUE(end.timeout);
    // An absent total stays nullopt, which keeps it apart from a run that counted 0.
    EXPECT_EQ(parseUrlTestLine(R"({"done":true})").total, std::nullopt);

    // Valid JSON is not enough: an array, an object without a node and one with an empty node are
    // ignored just like text that does not parse.
    for (const char* ignored : {"", "   ", "not json", "[1]", R"({"delay":5})", R"({"node":""})"})
        EXPECT_EQ(parseUrlTestLine(ignored).kind, Kind::ignored) << ignored;
}

// A dial that failed outright is kept apart from a timeout; a result keeps its delay whatever the
// reason says.
TEST(UrlTestLine, ADialFailureIsKeptAsUnreachable) {
    // The DIAL_ prefix alone does not decide, since DIAL_TIMEOUT stays -1, and DIAL_ERR counts
    // with a detail after its bar. In the last row the measured 80 wins over a reason that would
    // otherwise mean unreachable.
    const struct {
        const char* line;
        int kept;
    } cases[] = {
        {R"({"node":"A","reason":"DIAL_REFUSED"})", core_output::kUnreachable},
        {R"({"node":"A","reason":"DIAL_UNREACHABLE"})", core_output::kUnreachable},
        {R"({"node":"A","reason":"DIAL_RESET"})", core_output::kUnreachable},
        {R"({"node":"A","reason":"DIAL_ERR|111"})", core_output::kUnreachable},
        {R"({"node":"A","reason":"DIAL_TIMEOUT"})", -1},
        {R"({"node":"A","reason":"READ_TIMEOUT"})", -1},
        {R"({"node":"A","reason":"TLS_HANDSHAKE_FAIL"})", -1},
        {R"({"node":"A"})", -1},
        {R"({"node":"A","delay":80,"reason":"DIAL_ERR|retried"})", 80},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core_output::storedDelay(parseUrlTestLine(c.line)), c.kept) << c.line;
}

// A delay beyond what an int holds is no number of milliseconds: the line is refused as a
// non-numeric one is, never cast.
TEST(UrlTestLine, DelaysOutsideAnIntAreNotNumbers) {
    // The message quotes the parsed value written out again, not the source text, which is why
    // 1e300 comes back as 1e+300. A delay that is present but null is an error, unlike a missing
    // one, which reads as -1.
    struct Case {
        const char* line;
        const char* error;
    } cases[] = {
        {R"({"node":"A","delay":1e300})", "「A」的延迟不是数字: {\"delay\":1e+300}"},
        {R"({"node":"A","delay":-1e300})", "「A」的延迟不是数字: {\"delay\":-1e+300}"},
        {R"({"node":"A","delay":3000000000})", "「A」的延迟不是数字: {\"delay\":3000000000}"},
        {R"({"node":"A","delay":"fast"})", "「A」的延迟不是数字: {\"delay\":\"fast\"}"},
        {R"({"node":"A","delay":null})", "「A」的延迟不是数字: {\"delay\":null}"},
    };
    for (const Case& c : cases) {
        const auto line = parseUrlTestLine(c.line);
        EXPECT_EQ(line.kind, Kind::badDelay) << c.line;
        EXPECT_EQ(line.error, QString::fromUtf8(c.error));
    }
    // The range applies after the fraction is cut: 2147483647.5 is above the largest int yet
    // becomes 2147483647. The next check holds the lowest int at the other edge.
    EXPECT_EQ(parseUrlTestLine(R"({"node":"A","delay":2147483647.5})").delay, 2147483647);
    EXPECT_EQ(parseUrlTestLine(R"({"node":"A","delay":-2147483648})").delay, -2147483648);
}

// Unlike a bad delay, a bad total does not change the kind: the line still ends the run and merely
// loses its count.
TEST(UrlTestLine, ATotalOutsideAnIntIsNoTotal) {
    for (const char* line : {R"({"done":true,"total":1e300})", R"({"done":true,"total":-1e300})",
                             R"({"done":true,"total":"all"})"}) {
        const auto end = parseUrlTestLine(line);
        EXPECT_EQ(end.kind, Kind::end) << line;
        EXPECT_EQ(end.total, std::nullopt) << line;
    }
}

TEST(TrafficTotals, NamedTotalsFirstThenPlainOnesThenZero) {
    // Each direction chooses by itself: up takes upTotal's 5 over the plain 1, while down has no
    // named total and falls back to 9.
    auto totals = parseTrafficTotals(R"({"upTotal":5,"up":1,"down":9})");
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->up, 5);
    EXPECT_EQ(totals->down, 9);
    // Totals are not cut as delays are: 2.5 gives 0, not 2.
    totals = parseTrafficTotals(R"({"up":1e300,"downTotal":2.5,"down":"x"})");
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->up, 0) << "a total that does not fit is none";
    EXPECT_EQ(totals->down, 0);
    // Input that is no JSON object gives no totals at all, so a caller can tell it from real
    // totals of zero.
    EXPECT_FALSE(parseTrafficTotals("[1,2]"));
    EXPECT_FALSE(parseTrafficTotals("{"));
}

TEST(TrafficRate, ExactRatesAndNewBases) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // The arguments are the new total, the earlier total and the milliseconds between them: (3000
    // - 1000) * 1000 / 2000 = 1000 per second. The next row rounds 3333.3 down.
    EXPECT_EQ(trafficRate(3000, 1000, 2000), 1000);
    EXPECT_EQ(trafficRate(10, 0, 3), 3333);
    // Multiplying 1e16 by 1000 gives 1e19, past int64's limit of about 9.22e18, although the final
    // rate fits. The intermediate step must therefore not overflow.
    EXPECT_EQ(trafficRate(int64_t(1e16), 0, 1000), int64_t(1e16)) << "0 then 1e16";
    EXPECT_EQ(trafficRate(kMax, 0, 1000), kMax);
    EXPECT_EQ(trafficRate(int64_t(1e16), 0, 1), std::nullopt) << "too large a rate is dropped";
    // The difference, 9e18, would still fit an int64, so it is the negative earlier total that
    // rules out a rate.
    EXPECT_EQ(trafficRate(0, int64_t(-9e18), 1000), std::nullopt) << "-9e18 then 0";
    EXPECT_EQ(trafficRate(int64_t(-9e18), 0, 1000), std::nullopt);
    EXPECT_EQ(trafficRate(1, 2, 1000), std::nullopt) << "a total that went down";
    // No time passed, or time ran backwards: no rate, and no division by zero.
    EXPECT_EQ(trafficRate(5, 1, 0), std::nullopt);
    EXPECT_EQ(trafficRate(5, 1, -1), std::nullopt);
}

// ---- the control endpoint's HTTP answer

using core_output::HttpAnswerReader;
using State = HttpAnswerReader::State;

// One row: the bytes sent, whether a close follows, and what the reader must then report. The
// status is 0 until a final answer's head is complete; in rows that end bad, status and body are
// not compared.
struct AnswerCase {
    const char* name;
    QByteArray wire;
    bool closed;  // the peer closed after the bytes
    State state;
    int status;
    QByteArray body;
};

// Each answer read whole and read a byte at a time ends the same way.
TEST(HttpAnswer, ReadsWholeAndInPiecesAlike) {
    // The cap counts body bytes. A length of 17 is refused from the head alone, and chunks of 9
    // and 8 are refused at the second size line, before its data arrives.
    constexpr qsizetype kCap = 16;
    // The value alone fills 16 KiB, so the status line and header name push the head over its
    // limit.
    const QByteArray big(16 * 1024, 'h');
    // Chunk sizes are hexadecimal: "3;x=y" takes 3 bytes and "A" takes 10, giving a body of 13.
    // The ignored length of 99 would break the cap of 16 if it were checked before the chunked
    // coding. Sixteen size digits are refused even though their value is just 1.
    const std::vector<AnswerCase> cases = {
        {"sized", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, State::done, 200,
         "hello"},
        {"sized, bytes after it ignored", "HTTP/1.1 200 OK\r\ncontent-length:2\r\n\r\nokEXTRA",
         false, State::done, 200, "ok"},
        {"chunks with an extension and trailers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\nA\r\n0123456789"
         "\r\n0\r\nX-Trailer: 1\r\n\r\n",
         false, State::done, 200, "abc0123456789"},
        {"chunked wins over a length",
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
         "2\r\nhi\r\n0\r\n\r\n",
         false, State::done, 200, "hi"},
        {"to the end of the connection", "HTTP/1.0 200 OK\r\n\r\n{\"up\":1}", true, State::done,
         200, "{\"up\":1}"},
        {"to the end, not yet ended", "HTTP/1.0 200 OK\r\n\r\n{\"up\":1}", false, State::more, 200,
         "{\"up\":1}"},
        {"a coding after chunked reads to the end",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n2\r\nhi", true, State::done,
         200, "2\r\nhi"},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, State::done, 200,
         "ok"},
        {"an interim answer first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", false,
         State::done, 200, "x"},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, State::done, 204, ""},
        {"a redirect's head", "HTTP/1.1 302 Found\r\nLocation: http://x/\r\n", false, State::more,
         0, ""},
        {"a redirect", "HTTP/1.1 302 Found\r\nLocation: http://x/\r\nContent-Length: 0\r\n\r\n",
         false, State::done, 302, ""},
        {"a status line alone", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx", false, State::done,
         200, "x"},
        // Failures.
        {"a sized body cut", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", true, State::bad,
         200, ""},
        {"chunks cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true,
         State::bad, 200, ""},
        {"no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n", true,
         State::bad, 200, ""},
        {"a head cut", "HTTP/1.1 200 OK\r\nContent-Le", true, State::bad, 0, ""},
        {"nothing at all", "", true, State::bad, 0, ""},
        {"a length over the cap", "HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n", false,
         State::bad, 0, ""},
        {"chunks over the cap",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n8\r\n", false,
         State::bad, 200, ""},
        {"a body to the end over the cap", "HTTP/1.1 200 OK\r\n\r\n" + QByteArray(17, 'x'), false,
         State::bad, 200, ""},
        {"not HTTP", "ICY 200 OK\r\n\r\n", false, State::bad, 0, ""},
        {"a status of two digits", "HTTP/1.1 20 OK\r\n\r\n", false, State::bad, 0, ""},
        {"a status glued to its reason", "HTTP/1.1 200OK\r\n\r\n", false, State::bad, 0, ""},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx",
         false, State::bad, 0, ""},
        {"a signed length", "HTTP/1.1 200 OK\r\nContent-Length: +1\r\n\r\nx", false, State::bad, 0,
         ""},
        {"a folded header", "HTTP/1.1 200 OK\r\nX: a\r\n b\r\n\r\n", false, State::bad, 0, ""},
        {"a line without a colon", "HTTP/1.1 200 OK\r\nnonsense\r\n\r\n", false, State::bad, 0, ""},
        {"a chunk size that is no number",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, State::bad, 200, ""},
        {"a chunk size past 15 digits",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0000000000000001\r\n", false,
         State::bad, 200, ""},
        {"a chunk without its line end",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nxy\r\n0\r\n\r\n", false,
         State::bad, 200, ""},
        {"a head over 16 KiB", "HTTP/1.1 200 OK\r\nX: " + big + "\r\n\r\n", false, State::bad, 0,
         ""},
    };
    for (const AnswerCase& row : cases) {
        SCOPED_TRACE(row.name);
        for (const bool pieces : {false, true}) {
            SCOPED_TRACE(pieces ? "a byte at a time" : "whole");
            HttpAnswerReader reader(kCap);
            if (pieces) {
                // The split falls inside line ends, size lines and heads, so the reader must
                // remember its place. Bytes also keep coming after done or bad and must not change
                // that state. The view points at a loop variable that lasts one iteration, so the
                // reader has to copy what it keeps.
                for (char c : row.wire) reader.feed(QByteArrayView(&c, 1));
            } else {
                reader.feed(row.wire);
            }
            // A close completes a body that has no length or chunks, but turns a sized or chunked
            // one that is still short into a failure.
            if (row.closed) reader.end();
            EXPECT_EQ(reader.state(), row.state);
            if (row.state != State::bad) {
                EXPECT_EQ(reader.status(), row.status);
                EXPECT_EQ(reader.body(), row.body);
            } else {
                // Bytes already taken, such as "hel" of a promised five, must not be handed out as
                // an answer.
                EXPECT_TRUE(reader.body().isEmpty()) << "a failed answer gives no body";
            }
        }
    }
}

// Only an answer that ends where its framing says, on a connection the server keeps, leaves the
// connection fit for the next request.
TEST(HttpAnswer, TellsWhetherTheConnectionCanCarryTheNextRequest) {
    // Connection is matched by whole list entries, ignoring case: "Keep-Alive, CLOSE" closes but
    // "closed" does not. A close on the interim 100 does not count against the final answer. Bytes
    // beyond the end spoil reuse, even after a 204.
    const std::vector<std::pair<QByteArray, bool>> cases = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", true},
        {"HTTP/1.1 204 No Content\r\n\r\n", true},
        {"HTTP/1.1 100 Continue\r\nConnection: close\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx",
         true},
        {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", false},
        {"HTTP/1.1 200 OK\r\nconnection: Keep-Alive, CLOSE\r\nContent-Length: 2\r\n\r\nok", false},
        {"HTTP/1.1 200 OK\r\nConnection: closed\r\nContent-Length: 2\r\n\r\nok", true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA", false},
        {"HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 200 OK", false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nok", false},  // not ended
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nok", false},
    };
    for (const auto& [wire, reusable] : cases) {
        SCOPED_TRACE(wire.toStdString());
        for (const bool pieces : {false, true}) {
            // The cap is larger than any body here, so a false never comes from the size limit.
            HttpAnswerReader reader(64);
            if (pieces) {
                for (char c : wire) reader.feed(QByteArrayView(&c, 1));
            } else {
                reader.feed(wire);
            }
            // Asked without end(), as the connection is still open. Read in pieces, "okEXTRA" is
            // complete at "ok" and must lose its fitness when the extra bytes arrive.
            EXPECT_EQ(reader.reusable(), reusable) << (pieces ? "a byte at a time" : "whole");
        }
    }
    // The close that ends a body read to the connection's end leaves nothing to reuse.
    HttpAnswerReader toClose(64);
    toClose.feed("HTTP/1.1 200 OK\r\n\r\nok");
    // With neither a length nor chunks the answer is finished by end() itself, which returns the
    // resulting state.
    EXPECT_EQ(toClose.end(), State::done);
    EXPECT_FALSE(toClose.reusable());
}
