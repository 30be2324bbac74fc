#include <gmock/gmock.h>

#include <limits>

#include "app/services/core_output.h"

using core_output::parseTrafficTotals;
using core_output::parseUrlTestLine;
using core_output::trafficRate;
using Kind = core_output::UrlTestLine::Kind;

TEST(UrlTestLine, ResultsEndsAndIgnoredLines) {
    const auto result = parseUrlTestLine(R"(  {"node":"A","delay":120.9,"reason":"OK_RETRY"} )");
    EXPECT_EQ(result.kind, Kind::result);
    EXPECT_EQ(result.node, "A");
    EXPECT_EQ(result.delay, 120);
    EXPECT_EQ(result.reason, "OK_RETRY");
    EXPECT_EQ(parseUrlTestLine(R"({"node":"B","reason":"DIAL_TIMEOUT"})").delay, -1);

    const auto end = parseUrlTestLine(R"({"done":true,"total":7,"timeout":true})");
    EXPECT_EQ(end.kind, Kind::end);
    EXPECT_EQ(end.total, 7);
    EXPECT_TRUE(end.timeout);
    EXPECT_EQ(parseUrlTestLine(R"({"done":true})").total, std::nullopt);

    for (const char* ignored : {"", "   ", "not json", "[1]", R"({"delay":5})", R"({"node":""})"})
        EXPECT_EQ(parseUrlTestLine(ignored).kind, Kind::ignored) << ignored;
}

// A dial that failed outright is kept apart from a timeout; a result keeps its delay whatever the
// reason says.
TEST(UrlTestLine, ADialFailureIsKeptAsUnreachable) {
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
    EXPECT_EQ(parseUrlTestLine(R"({"node":"A","delay":2147483647.5})").delay, 2147483647);
    EXPECT_EQ(parseUrlTestLine(R"({"node":"A","delay":-2147483648})").delay, -2147483648);
}

TEST(UrlTestLine, ATotalOutsideAnIntIsNoTotal) {
    for (const char* line : {R"({"done":true,"total":1e300})", R"({"done":true,"total":-1e300})",
                             R"({"done":true,"total":"all"})"}) {
        const auto end = parseUrlTestLine(line);
        EXPECT_EQ(end.kind, Kind::end) << line;
        EXPECT_EQ(end.total, std::nullopt) << line;
    }
}

TEST(TrafficTotals, NamedTotalsFirstThenPlainOnesThenZero) {
    auto totals = parseTrafficTotals(R"({"upTotal":5,"up":1,"down":9})");
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->up, 5);
    EXPECT_EQ(totals->down, 9);
    totals = parseTrafficTotals(R"({"up":1e300,"downTotal":2.5,"down":"x"})");
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->up, 0) << "a total that does not fit is none";
    EXPECT_EQ(totals->down, 0);
    EXPECT_FALSE(parseTrafficTotals("[1,2]"));
    EXPECT_FALSE(parseTrafficTotals("{"));
}

TEST(TrafficRate, ExactRatesAndNewBases) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(trafficRate(3000, 1000, 2000), 1000);
    EXPECT_EQ(trafficRate(10, 0, 3), 3333);
    EXPECT_EQ(trafficRate(int64_t(1e16), 0, 1000), int64_t(1e16)) << "0 then 1e16";
    EXPECT_EQ(trafficRate(kMax, 0, 1000), kMax);
    EXPECT_EQ(trafficRate(int64_t(1e16), 0, 1), std::nullopt) << "too large a rate is dropped";
    EXPECT_EQ(trafficRate(0, int64_t(-9e18), 1000), std::nullopt) << "-9e18 then 0";
    EXPECT_EQ(trafficRate(int64_t(-9e18), 0, 1000), std::nullopt);
    EXPECT_EQ(trafficRate(1, 2, 1000), std::nullopt) << "a total that went down";
    EXPECT_EQ(trafficRate(5, 1, 0), std::nullopt);
    EXPECT_EQ(trafficRate(5, 1, -1), std::nullopt);
}
