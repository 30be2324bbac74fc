/*
 * Pins down how a panel's subscription reply becomes an AirportSession and how that session is
 * judged. Numbers of any JSON kind pass through numOrNull, fromSubscribeApi builds the session
 * from them, and toJson and fromJson carry it to storage and back. PlanStatus::of then picks a
 * single alert from expiry, traffic and clock, and planOwnershipOf says whether the account has a
 * plan. The tests need no network or real clock: the time is a constant passed in, and many cases
 * sit exactly on a limit or at the ends of the 64-bit range.
 */
#include <gmock/gmock.h>

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <limits>
#include <optional>

#include "app/panel/airport_session.h"
#include "app/panel/plan_status.h"

// QString prints readably in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using plan_status::planOwnershipOf;
using testing::Optional;

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();
constexpr qint64 kHour = 3600;
constexpr qint64 kDay = 24 * kHour;
// 2025-01-09, midday UTC.
constexpr qint64 kNow = 1736424000;

// A fixed instant, so the distance to an expiry is exact to the second in every run.
QDateTime now() {
    return QDateTime::fromSecsSinceEpoch(kNow);
}

QJsonObject parse(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

std::optional<AirportSession> fromReply(const char* json) {
    return AirportSession::fromSubscribeApi(parse(json));
}

std::optional<AirportSession> fromData(const QJsonObject& data) {
    return AirportSession::fromSubscribeApi(QJsonObject{{"data", data}});
}

std::optional<qint64> num(const QJsonValue& v) {
    return AirportSession::numOrNull(v);
}

// Puts the skew last so that most calls can leave it out, whereas PlanStatus::of takes it first.
// Expiry and skew are in seconds.
PlanStatus judge(bool trusted, std::optional<qint64> expiredAt, qint64 total, qint64 used,
                 std::optional<qint64> skew = std::nullopt) {
    return PlanStatus::of(skew, trusted, expiredAt, total, used, now());
}

}  // namespace

// ---- AirportSession::numOrNull ----

TEST(NumOrNull, NoneStaysNone) {
    EXPECT_EQ(num(QJsonValue()), std::nullopt);
    // Undefined is what a missing key reads as, so a missing key and an explicit null give the
    // same result.
    EXPECT_EQ(num(QJsonValue(QJsonValue::Undefined)), std::nullopt);
}

TEST(NumOrNull, NumbersBecomeTheirIntegerPart) {
    EXPECT_THAT(num(42), Optional(42));
    // The fraction is cut off toward zero: rounding down would give -4 here, and rounding to
    // nearest would give 4 for 3.7.
    EXPECT_THAT(num(-3.7), Optional(-3));
    EXPECT_THAT(num(3.7), Optional(3));
    EXPECT_THAT(num(0.0), Optional(0));
}

TEST(NumOrNull, LargeIntegersFromJsonTextStayExact) {
    // The first number is 2^53 + 1, which a double cannot hold: read as a double it would turn
    // into 9007199254740992. Integers therefore have to be taken from the JSON value as integers.
    const QJsonObject o = parse(R"({"a": 9007199254740993, "b": 9223372036854775807})");
    EXPECT_THAT(num(o["a"]), Optional(Q_INT64_C(9007199254740993)));
    EXPECT_THAT(num(o["b"]), Optional(kMax));
}

TEST(NumOrNull, HugeAndOddDoublesAreClamped) {
    EXPECT_THAT(num(1e300), Optional(kMax));
    EXPECT_THAT(num(-1e300), Optional(kMin));
    EXPECT_THAT(num(std::numeric_limits<double>::infinity()), Optional(kMax));
    EXPECT_THAT(num(-std::numeric_limits<double>::infinity()), Optional(kMin));
    // As a double this is 2^63, one more than the largest qint64. Converting it directly is
    // undefined in C++, so the range check has to come before the cast and must exclude this
    // value.
    EXPECT_THAT(num(9223372036854775808.0), Optional(kMax));
    EXPECT_THAT(num(-9223372036854775808.0), Optional(kMin));
    // NaN lies on neither side of the range, so it gives no number instead of a limit.
    EXPECT_EQ(num(std::nan("")), std::nullopt);
    EXPECT_THAT(num(parse(R"({"a": 1e20})")["a"]), Optional(kMax));
}

TEST(NumOrNull, DecimalTextsAreRead) {
    EXPECT_THAT(num("42"), Optional(42));
    EXPECT_THAT(num(" 42\t"), Optional(42));
    EXPECT_THAT(num("-7"), Optional(-7));
    EXPECT_THAT(num("+7"), Optional(7));
    // Leading zeros do not switch to octal.
    EXPECT_THAT(num("007"), Optional(7));
    EXPECT_THAT(num("9223372036854775807"), Optional(kMax));
    EXPECT_THAT(num("-9223372036854775808"), Optional(kMin));
}

TEST(NumOrNull, TextsBeyond64BitsAreClamped) {
    // One past each end of the range, then far past it. Digits that are merely too many still make
    // a number, so they saturate and are not rejected as unreadable text.
    EXPECT_THAT(num("9223372036854775808"), Optional(kMax));
    EXPECT_THAT(num("99999999999999999999999999"), Optional(kMax));
    EXPECT_THAT(num("-9223372036854775809"), Optional(kMin));
    EXPECT_THAT(num("-99999999999999999999999999"), Optional(kMin));
}

TEST(NumOrNull, OtherTextsAndValuesGiveNone) {
    // Texts are stricter than JSON numbers: the number 12.5 would be cut to 12, but the text
    // "12.5" gives nothing. Blanks are accepted around the digits, not between them.
    for (const char* text : {"", "   ", "12.5", "1e3", "0x10", "12a", "1 000", "-", "+", "--1"}) {
        EXPECT_EQ(num(text), std::nullopt) << text;
    }
    // QChar::isDigit accepts these digits, so a check built on it alone would let them through.
    EXPECT_EQ(num(QString::fromUtf8("４２")), std::nullopt);  // full-width digits
    // A boolean is not read as 1, though truthy-like conversions would do so.
    EXPECT_EQ(num(true), std::nullopt);
    EXPECT_EQ(num(QJsonArray{1}), std::nullopt);
    EXPECT_EQ(num(QJsonObject{{"a", 1}}), std::nullopt);
}

// ---- AirportSession::fromSubscribeApi ----

TEST(SessionFromReply, NoUsableDataGivesNone) {
    EXPECT_EQ(fromReply(R"({})"), std::nullopt);
    EXPECT_EQ(fromReply(R"({"data": null})"), std::nullopt);
    EXPECT_EQ(fromReply(R"({"data": [1, 2]})"), std::nullopt);
    EXPECT_EQ(fromReply(R"({"data": "x"})"), std::nullopt);
    EXPECT_EQ(fromReply(R"({"data": {}})"), std::nullopt);
    // A plan id key with null does not make a reply usable by itself, unlike the expiry key in the
    // next test. A blank address does not either, even with a plan name beside it.
    EXPECT_EQ(fromReply(R"({"data": {"plan_id": null}})"), std::nullopt);
    EXPECT_EQ(fromReply(R"({"data": {"subscribe_url": "   ", "plan": {"name": "P"}}})"),
              std::nullopt);
    EXPECT_EQ(fromReply(R"({"data": {"subscribe_url": null}})"), std::nullopt);
}

TEST(SessionFromReply, AnyNumberKeyEvenNullIsEnough) {
    // The presence of the key counts, not its value: null leaves the expiry unset and the traffic
    // at zero, but a session is still made.
    const auto s = fromReply(R"({"data": {"expired_at": null}})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->expiredAt, std::nullopt);
    EXPECT_EQ(s->used, 0);
    EXPECT_EQ(s->total, 0);
}

TEST(SessionFromReply, SubscribeUrlAloneIsEnough) {
    const auto s = fromReply(R"({"data": {"subscribe_url": "  https://s.example/sub?t=1 "}})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->subscribeUrl, "https://s.example/sub?t=1");
    // The token stays empty although the address has a query, so nothing is taken out of the
    // address.
    EXPECT_EQ(s->token, "");
    EXPECT_EQ(s->planId, std::nullopt);
    EXPECT_FALSE(s->planIdKnown);
}

TEST(SessionFromReply, ReadsTrafficAndExpiry) {
    const auto s = fromReply(
        R"({"data": {"u": 100, "d": 200, "transfer_enable": 1000, "expired_at": 1767225600,
                     "subscribe_url": "https://s/x", "plan_id": 3, "plan": {"id": 3, "name": "Pro"}}})");
    ASSERT_TRUE(s);
    // Used traffic is upload plus download, 100 + 200 = 300, which leaves 700 of 1000.
    EXPECT_EQ(s->used, 300);
    EXPECT_EQ(s->total, 1000);
    EXPECT_EQ(s->remaining(), 700);
    EXPECT_THAT(s->expiredAt, Optional(1767225600));
    EXPECT_THAT(s->planId, Optional(3));
    EXPECT_TRUE(s->planIdKnown);
    EXPECT_EQ(s->planName, "Pro");
    EXPECT_EQ(s->token, "");
}

TEST(SessionFromReply, MissingTransferEnableMeansNoTrafficVerdict) {
    const auto s = fromReply(R"({"data": {"u": 100, "d": 200}})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->total, 0);
    // A total of 0 means that the allowance is not known, so 300 used must not read as exhausted.
    // With no expiry either, both clock settings end without an alert.
    for (bool trusted : {true, false}) {
        const PlanStatus p = judge(trusted, s->expiredAt, s->total, s->used);
        EXPECT_EQ(p.alert, PlanAlert::none);
        EXPECT_EQ(p.remaining(), std::nullopt);
    }
}

TEST(SessionFromReply, NumbersSentAsTextsAreRead) {
    const auto s = fromReply(
        R"({"data": {"u": " 100 ", "d": "200", "transfer_enable": "1000", "expired_at": "1e9"}})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->used, 300);
    EXPECT_EQ(s->total, 1000);
    EXPECT_EQ(s->expiredAt, std::nullopt);  // exponent notation is not an integer text
}

TEST(SessionFromReply, PlanObjectWithNameOnly) {
    const auto s = fromReply(R"({"data": {"u": 0, "plan": {"name": "Basic"}}})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->planName, "Basic");
    // A plan without an id gets 1 as a mark that some plan exists. planIdKnown stays false, so
    // code that needs the real id has to check the flag first.
    EXPECT_THAT(s->planId, Optional(1));
    EXPECT_FALSE(s->planIdKnown);
}

TEST(SessionFromReply, PlanIdAsText) {
    const auto s = fromReply(R"({"data": {"u": 0, "plan_id": "7"}})");
    ASSERT_TRUE(s);
    EXPECT_THAT(s->planId, Optional(7));
    EXPECT_TRUE(s->planIdKnown);
}

TEST(SessionFromReply, PlanIdFallsBackToThePlanObject) {
    // A null "plan_id" does not end the search: the id inside the plan object is used next, also
    // when it is a text, and then counts as known.
    auto s = fromReply(R"({"data": {"u": 0, "plan_id": null, "plan": {"id": "4"}}})");
    ASSERT_TRUE(s);
    EXPECT_THAT(s->planId, Optional(4));
    EXPECT_TRUE(s->planIdKnown);

    // Any text that is not blank shows that there is a plan and gives the mark 1. Blank text, an
    // empty object and null show nothing, so the id stays unset.
    s = fromReply(R"({"data": {"u": 0, "plan": "Gold"}})");
    EXPECT_THAT(s->planId, Optional(1));
    EXPECT_EQ(s->planName, "");  // a text plan carries no name

    s = fromReply(R"({"data": {"u": 0, "plan": "  "}})");
    EXPECT_EQ(s->planId, std::nullopt);
    s = fromReply(R"({"data": {"u": 0, "plan": {}}})");
    EXPECT_EQ(s->planId, std::nullopt);
    s = fromReply(R"({"data": {"u": 0, "plan": null}})");
    EXPECT_EQ(s->planId, std::nullopt);
}

TEST(SessionFromReply, KeepsPreviousNameAndAddressWhereTheReplyLacksThem) {
    // The name is present but empty, which counts as lacking, so the previous one stays. The
    // previous address is trimmed just like one from a reply.
    const QJsonObject reply = parse(R"({"data": {"u": 1, "plan": {"name": ""}}})");
    auto s =
        AirportSession::fromSubscribeApi(reply, QString("Old plan"), QString("  https://o/s "));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->planName, "Old plan");
    EXPECT_EQ(s->subscribeUrl, "https://o/s");

    s = AirportSession::fromSubscribeApi(
        parse(R"({"data": {"subscribe_url": "https://n/s", "plan": {"name": "New"}}})"),
        QString("Old plan"), QString("https://o/s"));
    EXPECT_EQ(s->planName, "New");
    EXPECT_EQ(s->subscribeUrl, "https://n/s");

    // The same reply without previous values gives empty texts, so the fallback comes only from
    // the arguments.
    s = AirportSession::fromSubscribeApi(reply);
    EXPECT_EQ(s->planName, "");
    EXPECT_EQ(s->subscribeUrl, "");
}

TEST(SessionFromReply, HugeAndOddTrafficIsClamped) {
    // Each count is first clamped to kMax, and the sum of the two must then stop at kMax instead
    // of wrapping to a negative number. NaN gives no number, so the total becomes 0.
    QJsonObject data{{"u", 1e300}, {"d", 1e300}, {"transfer_enable", std::nan("")}};
    auto s = fromData(data);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->used, kMax);
    EXPECT_EQ(s->total, 0);

    // Here only the addition goes over the limit, kMax + 1. With used and total both at kMax,
    // nothing remains.
    s = fromData(QJsonObject{{"u", kMax}, {"d", 1}, {"transfer_enable", "99999999999999999999"}});
    EXPECT_EQ(s->used, kMax);
    EXPECT_EQ(s->total, kMax);
    EXPECT_EQ(s->remaining(), 0);

    // A negative count is a glitch and counts as nothing.
    s = fromData(QJsonObject{{"u", -500}, {"d", 200}, {"transfer_enable", -1}});
    // Each count is raised to zero before adding, so -500 and 200 give 200. Clamping only the sum
    // of -300 would give 0 and lose the download.
    EXPECT_EQ(s->used, 200);
    EXPECT_EQ(s->total, 0);

    s = fromData(QJsonObject{{"u", kMin}, {"d", kMin}, {"expired_at", -1e300}});
    EXPECT_EQ(s->used, 0);
    // Only traffic is raised to zero. The expiry keeps its sign, and judging it is left to
    // PlanStatus.
    EXPECT_THAT(s->expiredAt, Optional(kMin));
}

// ---- AirportSession::remaining ----

TEST(SessionRemaining, ClampedToZeroAndTotal) {
    AirportSession s;
    s.total = 1000;
    s.used = 300;
    EXPECT_EQ(s.remaining(), 700);
    s.used = 1000;
    EXPECT_EQ(s.remaining(), 0);
    s.used = 5000;
    EXPECT_EQ(s.remaining(), 0);
    s.used = -5;
    // Without the upper clamp, 1000 - (-5) would report 1005, more than the plan has.
    EXPECT_EQ(s.remaining(), 1000);
    s.total = kMax;
    // A plain kMax - kMin overflows, so the clamping has to come before the subtraction.
    s.used = kMin;
    EXPECT_EQ(s.remaining(), kMax);
    s.total = 0;
    EXPECT_EQ(s.remaining(), 0);
    // The bare difference is -10 - (-20) = 10, but a negative total leaves nothing to use.
    s.total = -10;
    s.used = -20;
    EXPECT_EQ(s.remaining(), 0);
}

// ---- AirportSession stored form ----

TEST(SessionStoredForm, HasExactlyTheStoredKeys) {
    AirportSession s;
    const QJsonObject json = s.toJson();
    EXPECT_THAT(json.keys(),
                testing::UnorderedElementsAre("token", "subscribeUrl", "planName", "used", "total",
                                              "expiredAt", "planId", "planIdKnown"));
    // Unset values are written as null and not left out, so the set of keys is the same for each
    // session.
    EXPECT_TRUE(json["expiredAt"].isNull());
    EXPECT_TRUE(json["planId"].isNull());
    EXPECT_TRUE(json["planIdKnown"].isBool());
    EXPECT_TRUE(json["used"].isDouble());
}

TEST(SessionStoredForm, RoundTripsFieldByField) {
    // Fields are filled in declaration order: token, subscribeUrl, planName, used, total,
    // expiredAt, planId, planIdKnown. Reordering the struct would break these lists.
    AirportSession full{"tok", "https://s/x", QString::fromUtf8("月付"), 300, 1000, 1767225600,
                        7,     true};
    AirportSession empty;
    // The stored form must give back negative and extreme values unchanged. Raising traffic to
    // zero belongs to reading a reply, not to fromJson.
    AirportSession extreme{"", "", "", kMax, kMin, kMin, kMax, false};
    for (const AirportSession& s : {full, empty, extreme}) {
        EXPECT_EQ(AirportSession::fromJson(s.toJson()), s);
        // And through the text the preference store keeps.
        const QByteArray text = QJsonDocument(s.toJson()).toJson(QJsonDocument::Compact);
        EXPECT_EQ(AirportSession::fromJson(QJsonDocument::fromJson(text).object()), s);
    }
}

TEST(SessionStoredForm, ReadsLenientlyWithDefaults) {
    EXPECT_EQ(AirportSession::fromJson(QJsonObject{}), AirportSession{});
    // A value of the wrong kind falls back to its default without spoiling the others: the numeric
    // token becomes empty and the unreadable expiry unset, while "12" and 2.9 are still read as 12
    // and 2.
    const AirportSession s = AirportSession::fromJson(parse(
        R"({"token": 5, "used": "12", "total": 2.9, "expiredAt": "x", "planId": "3",
            "planIdKnown": "true"})"));
    EXPECT_EQ(s.token, "");
    EXPECT_EQ(s.used, 12);
    EXPECT_EQ(s.total, 2);
    EXPECT_EQ(s.expiredAt, std::nullopt);
    EXPECT_THAT(s.planId, Optional(3));
    EXPECT_FALSE(s.planIdKnown);  // only the boolean true counts
}

TEST(SessionStoredForm, EqualityComparesEveryField) {
    AirportSession a{"t", "u", "n", 1, 2, 3, 4, true};
    AirportSession b = a;
    EXPECT_EQ(a, b);
    b.planIdKnown = false;
    EXPECT_NE(a, b);
    // Starts again from a full copy, so that exactly one field differs in each comparison.
    b = a;
    b.expiredAt = std::nullopt;
    EXPECT_NE(a, b);
    b = a;
    b.token = "x";
    EXPECT_NE(a, b);
}

// ---- PlanStatus::of ----

TEST(PlanStatusOf, ExpiredAndExhaustedDependsOnTheClock) {
    // Expired and used up at once, so the result shows which rule is asked first. With a trusted
    // clock the expiry wins. Otherwise the traffic, which needs no clock, goes first and the day
    // count is withheld.
    const qint64 yesterday = kNow - kDay;
    PlanStatus p = judge(true, yesterday, 1000, 1000);
    EXPECT_EQ(p.alert, PlanAlert::expired);
    EXPECT_TRUE(p.clockTrusted);
    EXPECT_THAT(p.daysLeft, Optional(-1));

    p = judge(false, yesterday, 1000, 1000);
    EXPECT_EQ(p.alert, PlanAlert::trafficExhausted);
    EXPECT_FALSE(p.clockTrusted);
    EXPECT_EQ(p.daysLeft, std::nullopt);
}

TEST(PlanStatusOf, SoonAndLowDependsOnTheClock) {
    // The extra hour keeps the count at 2 after truncation. With 950 of 1000 used, 5 percent is
    // left, so the low-traffic rule applies as well and the clock decides between the two.
    const qint64 inTwoDays = kNow + 2 * kDay + kHour;
    PlanStatus p = judge(true, inTwoDays, 1000, 950);
    EXPECT_EQ(p.alert, PlanAlert::expiringSoon);
    EXPECT_THAT(p.daysLeft, Optional(2));

    p = judge(false, inTwoDays, 1000, 950);
    EXPECT_EQ(p.alert, PlanAlert::trafficLow);
    EXPECT_EQ(p.daysLeft, std::nullopt);
}

TEST(PlanStatusOf, TrustedClockOrder) {
    // The order with a trusted clock is expired, exhausted, expiring soon, low, none. Each line
    // drops the condition that won in the line before, which lets the next one show.
    EXPECT_EQ(judge(true, kNow - 1, 1000, 10).alert, PlanAlert::expired);
    EXPECT_EQ(judge(true, kNow + kDay, 1000, 2000).alert, PlanAlert::trafficExhausted);
    EXPECT_EQ(judge(true, kNow + kDay, 1000, 950).alert, PlanAlert::expiringSoon);
    EXPECT_EQ(judge(true, kNow + 10 * kDay, 1000, 950).alert, PlanAlert::trafficLow);
    EXPECT_EQ(judge(true, kNow + 10 * kDay, 1000, 10).alert, PlanAlert::none);
    EXPECT_EQ(judge(true, std::nullopt, 0, 10).alert, PlanAlert::none);
}

TEST(PlanStatusOf, UntrustedClockOrder) {
    // Without a trusted clock both traffic rules come before both date rules: exhausted, low,
    // expired, expiring soon, none. The dates are still judged by the local time, only later.
    EXPECT_EQ(judge(false, kNow - kDay, 1000, 1000).alert, PlanAlert::trafficExhausted);
    EXPECT_EQ(judge(false, kNow - kDay, 1000, 950).alert, PlanAlert::trafficLow);
    EXPECT_EQ(judge(false, kNow - kDay, 1000, 10).alert, PlanAlert::expired);
    EXPECT_EQ(judge(false, kNow + kDay, 1000, 10).alert, PlanAlert::expiringSoon);
    EXPECT_EQ(judge(false, kNow + 10 * kDay, 1000, 10).alert, PlanAlert::none);
}

TEST(PlanStatusOf, DaysLeftTruncatesTowardZeroAroundTheExpiry) {
    // Ten hours ahead and ten hours past both give 0 days, so daysLeft alone cannot tell whether a
    // plan has run out. The alert has to be asked for that.
    PlanStatus p = judge(true, kNow + 10 * kHour, 0, 0);
    EXPECT_EQ(p.alert, PlanAlert::expiringSoon);
    EXPECT_THAT(p.daysLeft, Optional(0));

    p = judge(true, kNow - 10 * kHour, 0, 0);
    EXPECT_EQ(p.alert, PlanAlert::expired);
    EXPECT_THAT(p.daysLeft, Optional(0));

    EXPECT_THAT(judge(true, kNow + kDay - 1, 0, 0).daysLeft, Optional(0));
    EXPECT_THAT(judge(true, kNow + kDay, 0, 0).daysLeft, Optional(1));
    EXPECT_THAT(judge(true, kNow - kDay + 1, 0, 0).daysLeft, Optional(0));
    // 86401 seconds past the expiry is the first full day, hence -1. With 86399 seconds, one line
    // up, the count is still 0.
    EXPECT_THAT(judge(true, kNow - kDay - 1, 0, 0).daysLeft, Optional(-1));
    EXPECT_EQ(judge(true, kNow, 0, 0).alert, PlanAlert::expired);  // the pill says "Expired" too
    EXPECT_EQ(judge(true, kNow + 1, 0, 0).alert, PlanAlert::expiringSoon);
}

TEST(PlanStatusOf, SoonMeansAtMostThreeDays) {
    // One second short of four days truncates to 3, which is still soon. Exactly four days gives 4
    // and no alert, so the limit works on the truncated count.
    EXPECT_EQ(judge(true, kNow + 4 * kDay - 1, 0, 0).alert, PlanAlert::expiringSoon);
    const PlanStatus p = judge(true, kNow + 4 * kDay, 0, 0);
    EXPECT_EQ(p.alert, PlanAlert::none);
    EXPECT_THAT(p.daysLeft, Optional(4));
}

TEST(PlanStatusOf, NoExpiryForZeroOrNegative) {
    // Zero and negative expiries are treated like a missing one, and not as dates long past, which
    // would report the plan as expired.
    for (std::optional<qint64> e : {std::optional<qint64>(), std::optional<qint64>(0),
                                    std::optional<qint64>(-5), std::optional<qint64>(kMin)}) {
        const PlanStatus p = judge(true, e, 0, 0);
        EXPECT_EQ(p.alert, PlanAlert::none);
        EXPECT_EQ(p.daysLeft, std::nullopt);
        EXPECT_EQ(p.expiredAt, e);  // as given
    }
}

TEST(PlanStatusOf, ExactlyTenPercentLeftIsLow) {
    // The limit is inclusive: 100 left of 1000 is exactly a tenth and counts as low, 101 does not.
    // For a total of 30 the border lies at 3 left, and 4 left is already enough.
    EXPECT_EQ(judge(true, std::nullopt, 1000, 900).alert, PlanAlert::trafficLow);
    EXPECT_EQ(judge(true, std::nullopt, 1000, 899).alert, PlanAlert::none);
    EXPECT_EQ(judge(true, std::nullopt, 30, 27).alert, PlanAlert::trafficLow);
    EXPECT_EQ(judge(true, std::nullopt, 30, 26).alert, PlanAlert::none);
    const qint64 tb = Q_INT64_C(1000000000000);
    EXPECT_EQ(judge(true, std::nullopt, 10 * tb, 9 * tb).alert, PlanAlert::trafficLow);
    // A single unit more than a tenth ends the alert even at this size, so the comparison must not
    // lose the last digit.
    EXPECT_EQ(judge(true, std::nullopt, 10 * tb, 9 * tb - 1).alert, PlanAlert::none);
}

TEST(PlanStatusOf, NegativeTrafficCountsAsZero) {
    // With the total raised to 0 there is no allowance to judge, so -1000 does not lead to an
    // exhausted alert.
    PlanStatus p = judge(true, std::nullopt, -1000, -5);
    EXPECT_EQ(p.used, 0);
    EXPECT_EQ(p.total, 0);
    EXPECT_EQ(p.alert, PlanAlert::none);

    // Used is raised to 0 before anything is subtracted, which keeps 1000 - kMin from overflowing
    // and leaves the full 1000.
    p = judge(true, std::nullopt, 1000, kMin);
    EXPECT_EQ(p.used, 0);
    EXPECT_EQ(p.alert, PlanAlert::none);
    EXPECT_THAT(p.remaining(), Optional(1000));
}

TEST(PlanStatusOf, TrustedSkewMovesTheJudgingTimeBack) {
    // Local clock 120 s ahead: an expiry one minute ago by the local clock is still ahead.
    const qint64 minuteAgo = kNow - 60;
    // The skew is subtracted from the local time: judging happens at kNow - 120, and an expiry at
    // kNow - 60 is then 60 seconds ahead.
    PlanStatus p = judge(true, minuteAgo, 0, 0, 120);
    EXPECT_EQ(p.alert, PlanAlert::expiringSoon);
    EXPECT_THAT(p.daysLeft, Optional(0));

    // The same skew is ignored when the clock is not trusted, so the plain local time finds the
    // expiry a minute past.
    p = judge(false, minuteAgo, 0, 0, 120);
    EXPECT_EQ(p.alert, PlanAlert::expired);

    // A local clock behind the true time moves it forward.
    EXPECT_EQ(judge(true, kNow + 60, 0, 0, -120).alert, PlanAlert::expired);
    // Judging happens at kNow + 120, which leaves four days less 60 seconds, and that truncates to
    // 3.
    EXPECT_THAT(judge(true, kNow + 4 * kDay + 60, 0, 0, -120).daysLeft, Optional(3));
}

TEST(PlanStatusOf, TrustedWithoutMeasuredSkewUsesTheLocalClock) {
    // Trusted is a separate statement from measured: without a skew nothing is subtracted, but the
    // expiry still ranks first and the day count is given.
    const PlanStatus p = judge(true, kNow - 60, 0, 0, std::nullopt);
    EXPECT_EQ(p.alert, PlanAlert::expired);
    EXPECT_TRUE(p.clockTrusted);
}

TEST(PlanStatusOf, ExtremeValuesDoNotOverflow) {
    // The expiry would overflow if turned into milliseconds, and the tenth of the traffic if
    // worked out by multiplying by 10. Just 1 unit is left, so the traffic is low and not
    // exhausted.
    PlanStatus p = judge(true, kMax, kMax, kMax - 1);
    EXPECT_EQ(p.alert, PlanAlert::trafficLow);
    ASSERT_TRUE(p.daysLeft);
    EXPECT_GT(*p.daysLeft, Q_INT64_C(1000000000));
    EXPECT_THAT(p.remaining(), Optional(1));

    // The smallest number of seconds that no longer fits in 64 bits as milliseconds:
    // 9223372036854776 * 1000 is above kMax. Wrapped, it would look like a date long past.
    p = judge(true, kMax / 1000 + 1, 0, 0);
    EXPECT_EQ(p.alert, PlanAlert::none);
    EXPECT_GT(*p.daysLeft, 0);

    // Absurd skews saturate instead of wrapping.
    p = judge(true, kNow + kDay, 0, 0, kMax);
    // The judging time is kNow - kMax, so the distance to the expiry would be kMax + 86400. It has
    // to stop at kMax to stay positive.
    EXPECT_EQ(p.alert, PlanAlert::none);
    EXPECT_GT(*p.daysLeft, 0);
    // Subtracting kMin would go beyond the top of the range, so the judging time stops at kMax,
    // far after the expiry.
    p = judge(true, kNow + kDay, 0, 0, kMin);
    EXPECT_EQ(p.alert, PlanAlert::expired);
    EXPECT_LT(*p.daysLeft, 0);

    // A clock saturated at the end of time has reached even the latest expiry.
    p = judge(true, kMax, kMax, kMax, kMin);
    // The judging time and the expiry are both kMax, and an expiry equal to the current time
    // counts as reached. It also ranks ahead of the exhausted traffic.
    EXPECT_EQ(p.alert, PlanAlert::expired);
}

TEST(PlanStatusOf, CarriesTheClampedValues) {
    // Values already in range come through unchanged, and the remainder follows from them: 5000 -
    // 1200 = 3800.
    const PlanStatus p = judge(true, kNow + 30 * kDay, 5000, 1200);
    EXPECT_EQ(p.used, 1200);
    EXPECT_EQ(p.total, 5000);
    EXPECT_THAT(p.expiredAt, Optional(kNow + 30 * kDay));
    EXPECT_THAT(p.daysLeft, Optional(30));
    EXPECT_THAT(p.remaining(), Optional(3800));
}

// ---- PlanStatus::remaining, dayKey, names ----

TEST(PlanStatusRemaining, NoneWithoutTotal) {
    PlanStatus p;
    // Without a positive total the remainder is unset. This differs from
    // AirportSession::remaining(), which gives 0, so callers here can tell "unknown" from "nothing
    // left".
    EXPECT_EQ(p.remaining(), std::nullopt);
    p.total = 100;
    p.used = 30;
    EXPECT_THAT(p.remaining(), Optional(70));
    p.used = 150;
    EXPECT_THAT(p.remaining(), Optional(0));
    p.total = -1;
    EXPECT_EQ(p.remaining(), std::nullopt);
}

TEST(PlanStatusDayKey, NameAtDateWithoutPadding) {
    PlanStatus p;
    p.alert = PlanAlert::expiringSoon;
    // The key joins the alert's name and the given date, so it changes with either. Month and day
    // carry no leading zeros, and padding them would make keys that differ from ones built
    // earlier.
    EXPECT_EQ(p.dayKey(QDate(2025, 3, 3)), "expiringSoon@2025-3-3");
    p.alert = PlanAlert::trafficLow;
    EXPECT_EQ(p.dayKey(QDate(2025, 1, 9)), "trafficLow@2025-1-9");
    p.alert = PlanAlert::none;
    EXPECT_EQ(p.dayKey(QDate(2025, 12, 31)), "none@2025-12-31");
}

TEST(PlanAlertNames, OrderAndNames) {
    // The numbers are fixed one by one, so inserting or moving an enumerator fails here. They do
    // not follow the order in which PlanStatus::of checks the alerts.
    EXPECT_EQ(static_cast<int>(PlanAlert::none), 0);
    EXPECT_EQ(static_cast<int>(PlanAlert::trafficExhausted), 1);
    EXPECT_EQ(static_cast<int>(PlanAlert::expired), 2);
    EXPECT_EQ(static_cast<int>(PlanAlert::trafficLow), 3);
    EXPECT_EQ(static_cast<int>(PlanAlert::expiringSoon), 4);
    // These spellings also form the first part of dayKey(), so renaming one changes the keys too.
    EXPECT_EQ(planAlertName(PlanAlert::none), "none");
    EXPECT_EQ(planAlertName(PlanAlert::trafficExhausted), "trafficExhausted");
    EXPECT_EQ(planAlertName(PlanAlert::expired), "expired");
    EXPECT_EQ(planAlertName(PlanAlert::trafficLow), "trafficLow");
    EXPECT_EQ(planAlertName(PlanAlert::expiringSoon), "expiringSoon");
}

// ---- plan_status::planOwnershipOf ----

TEST(PlanOwnershipOf, NullPlanIdWithoutExpiryOrTrafficIsNone) {
    // An explicit null is a statement that there is no plan, while a reply without the key says
    // nothing. Only the first gives none, the second stays unknown.
    const auto s = fromReply(R"({"data": {"plan_id": null, "transfer_enable": 0}})");
    ASSERT_TRUE(s);
    EXPECT_EQ(planOwnershipOf(*s), PlanOwnership::none);
    const auto withoutKey = fromReply(R"({"data": {"transfer_enable": 0}})");
    EXPECT_EQ(planOwnershipOf(*withoutKey), PlanOwnership::unknown);
}

TEST(PlanOwnershipOf, Table) {
    // One session is changed step by step, so each check also depends on the fields set earlier,
    // and moving a block changes what it tests.
    AirportSession s;
    s.planId = 3;
    EXPECT_EQ(planOwnershipOf(s), PlanOwnership::has);
    // The mark 1, given to plans that came without an id, is enough to count as having a plan.
    s.planId = 1;
    EXPECT_EQ(planOwnershipOf(s), PlanOwnership::has);

    s.planId = 0;
    s.planIdKnown = true;
    EXPECT_EQ(planOwnershipOf(s), PlanOwnership::none);
    s.planId = std::nullopt;
    // An expiry of 0 is no expiry, so it does not speak against the known absence of a plan.
    s.expiredAt = 0;
    EXPECT_EQ(planOwnershipOf(s), PlanOwnership::none);
    // A real expiry, or some traffic in the next step, contradicts an empty plan id, and the
    // answer becomes unknown instead of none.
    s.expiredAt = kNow;
    EXPECT_EQ(planOwnershipOf(s), PlanOwnership::unknown);
    s.expiredAt = std::nullopt;
    s.total = 1;
    EXPECT_EQ(planOwnershipOf(s), PlanOwnership::unknown);

    s.total = 0;
    // Expiry and total are clear again, so the missing certainty about the id is what turns none
    // into unknown.
    s.planIdKnown = false;
    EXPECT_EQ(planOwnershipOf(s), PlanOwnership::unknown);
}
