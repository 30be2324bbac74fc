/*
 * Pins down the rules that turn window sizes, session data, device counts and delays into the
 * sizes, texts and colours of the home screen. The functions take what they need as arguments, the
 * current time included, so no widget, controller or fake clock is involved. Most tests are tables
 * with rows on both sides of a threshold, and their loops name the failing row by its input or a
 * short label. When a threshold is changed on purpose, the pair of rows around it has to move
 * together.
 */
#include "app/home/home_layout.h"
#include "app/services/core_output.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "app/home/home_widgets.h"
#include "app/l10n/loc.h"

namespace {

using namespace home_layout;

// The two ranges overlap: from 640 to 699 the page is both wide and tight, so neither answer can
// be derived from the other.
TEST(HomeLayout, WideAndTightThresholds) {
    EXPECT_FALSE(isWide(639));
    EXPECT_TRUE(isWide(640));
    EXPECT_TRUE(isTight(699));
    EXPECT_FALSE(isTight(700));
}

// Between its limits the factor is (height - 477) / 354, or (height - 521) / 354 with notices,
// which take 44 px more. At 874 with notices that is 353 / 354, just under 1; at 600 without them
// it would be 123 / 354, about 0.35, and is raised to the floor of 0.55. A height that is zero,
// negative, infinite or not a number gives full size, not the floor.
TEST(HomeLayout, CompactFactorByHeight) {
    const qreal inf = std::numeric_limits<qreal>::infinity();
    struct Case {
        qreal height;
        bool notices;
        qreal k;
    } cases[] = {
        {875, true, 1},
        {874, true, (874 - 521) / 354.0},
        {831, false, 1},
        {830, false, (830 - 477) / 354.0},
        {477 + 0.55 * 354, false, 0.55},
        {600, false, 0.55},  // below the floor
        {100, true, 0.55},
        {0, false, 1},  // no height known
        {-5, true, 1},
        {inf, false, 1},
        {std::nan(""), true, 1},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(compactK(c.height, c.notices), c.k, 1e-9)
            << "H " << c.height << (c.notices ? " with" : " without") << " notices";
    }
}

TEST(HomeLayout, GapsShrinkWithKButNotBelowHalf) {
    EXPECT_EQ(gap(18, 1), 18);
    // Plain multiplication would give 17.982, and the 14.4 below shows that results are not
    // rounded, so a factor this close to 1 has to count as 1.
    EXPECT_EQ(gap(18, 0.999), 18);
    EXPECT_NEAR(gap(18, 0.8), 14.4, 1e-9);
    EXPECT_EQ(gap(18, 0.55), 18 * 0.55);
    EXPECT_EQ(gap(12, 0.4), 6);  // k never goes that low, the floor still holds
}

// The bar keeps its own 64 px however small the inset; larger insets add what passes 8 px.
TEST(HomeLayout, BottomRoomNeverBelowTheBar) {
    // Without a bar the inset adds nothing. With one, the room is 64 plus whatever the inset has
    // above 8: an inset of 9 gives 65 and one of 34 gives 64 + 26 = 90.
    struct Case {
        bool bar;
        qreal inset;
        qreal room;
    } cases[] = {{false, 30, 0}, {true, 0, 64}, {true, 1, 64}, {true, 7, 64},
                 {true, 8, 64},  {true, 9, 65}, {true, 34, 90}};
    for (const Case& c : cases) EXPECT_EQ(navRoom(c.bar, c.inset), c.room) << c.inset;
    // The 64 px for the bar plus a spacing of 24. The spacing shrinks by 32 px times (1 - k), so
    // at 0.55 without a bar 24 - 14.4 = 9.6 is left.
    EXPECT_EQ(bottomSpacing(true, 0, 1), 88);
    EXPECT_NEAR(bottomSpacing(false, 0, 0.55), 24 - 0.45 * 32, 1e-9);
}

// The card's minimum is the given height less 156, held between 0 and 900: 760 gives 604, 100
// would give -56 and becomes 0, and 2000 would give 1844 and becomes 900.
TEST(HomeLayout, ConnectCardSizes) {
    EXPECT_EQ(connectMinHeight(760), 604);
    EXPECT_EQ(connectMinHeight(100), 0);
    EXPECT_EQ(connectMinHeight(2000), 900);
    EXPECT_EQ(mascotSize(true, 1), 118);
    EXPECT_EQ(mascotSize(false, 1), 132);
    // The same 32 px times (1 - k) comes off here, so 132 becomes 117.6 at the smallest factor.
    EXPECT_NEAR(mascotSize(false, 0.55), 132 - 0.45 * 32, 1e-9);
}

// A session with a known plan and an allowance of 100 bytes, which lets the rows below set usage
// as 99, 100 or 150. An expiry of 0 stands for a plan that does not end.
AirportSession planEnding(qint64 expiredAt) {
    AirportSession s;
    s.planName = QStringLiteral("标准套餐");
    s.total = 100;
    s.expiredAt = expiredAt;
    s.planId = 3;
    s.planIdKnown = true;
    return s;
}

// Shows which state wins when several apply. A plan that is both used up and expired reads as
// expired, and data used up to the last byte outranks an expiry far away. Without a session there
// is no pill at all, which differs from a session known to have no plan.
TEST(HomeLayout, SubscriptionPillByExpiryAndData) {
    const AppLoc& t = loc::L();
    // The expiry times below are computed from this fixed moment, so the results depend neither on
    // the day of the run nor on the machine's time zone.
    const QDateTime now(QDate(2025, 1, 9), QTime(12, 0));
    const qint64 at = now.toSecsSinceEpoch();
    const qint64 day = 86400;
    AirportSession none;
    none.planIdKnown = true;  // no id, no expiry, no traffic
    AirportSession never = planEnding(0);
    // Takes the session by value, so the shared one without expiry can be used in several rows
    // without one row's usage leaking into the next.
    const auto used = [](AirportSession s, qint64 bytes) {
        s.used = bytes;
        return s;
    };
    struct Case {
        const char* what;
        std::optional<AirportSession> session;
        std::optional<Pill> pill;
    } cases[] = {
        {"no session", std::nullopt, std::nullopt},
        {"no plan", none, Pill{t.mePlanNone(), false}},
        {"past", planEnding(at - 60), Pill{t.mePlanExpired(), false}},
        {"this very second", planEnding(at), Pill{t.mePlanExpired(), false}},
        {"7 days and some hours", planEnding(at + 7 * day + 5 * 3600),
         Pill{t.homePlanExpiring(), false}},
        {"8 whole days", planEnding(at + 8 * day), Pill{t.homePlanValid(), true}},
        {"no expiry", never, Pill{t.homePlanValid(), true}},
        {"all data used, 180 days left", used(planEnding(at + 180 * day), 100),
         Pill{t.homePlanDataUsedUp(), false}},
        {"over the allowance, no expiry", used(never, 150), Pill{t.homePlanDataUsedUp(), false}},
        {"used up and expired", used(planEnding(at - 60), 100), Pill{t.mePlanExpired(), false}},
        {"one byte left", used(planEnding(at + 180 * day), 99), Pill{t.homePlanValid(), true}},
    };
    // Days are counted whole: 7 days and 5 hours still count as 7 and as expiring, while 8 full
    // days do not. An expiry equal to the current second has already passed.
    for (const Case& c : cases) EXPECT_EQ(subscriptionPill(c.session, now), c.pill) << c.what;
}

// The ratio is held between 0 and 1, so 150 of 100 gives a full bar and -5 an empty one. A total
// of zero or less gives an empty bar instead of a division, and amber starts at 0.9 itself.
TEST(HomeLayout, UsageBar) {
    struct Case {
        qint64 used, total;
        qreal ratio;
        bool amber;
    } cases[] = {{0, 0, 0, false},       {50, 0, 0, false},  {1, -3, 0, false},
                 {89, 100, 0.89, false}, {9, 10, 0.9, true}, {150, 100, 1, true},
                 {-5, 100, 0, false}};
    for (const Case& c : cases) {
        const UsageBar bar = usageBar(c.used, c.total);
        EXPECT_NEAR(bar.ratio, c.ratio, 1e-9) << c.used << "/" << c.total;
        EXPECT_EQ(bar.amber, c.amber) << c.used << "/" << c.total;
    }
}

// The number left is the limit minus the devices online and is not cut off at zero: 4 of 3 gives
// -1 with the state full. With no limit, whether absent or 0, it stays 0, so the state must be
// looked at before the number is used.
TEST(HomeLayout, DeviceStatesAndTexts) {
    const AppLoc& t = loc::L();
    struct Case {
        qint64 online;
        std::optional<qint64> limit;
        DeviceState state;
        qint64 left;
        QString count;
    } cases[] = {
        {2, std::nullopt, DeviceState::noLimit, 0, t.homeDevicesOnlineCount(2)},
        {2, 0, DeviceState::noLimit, 0, t.homeDevicesOnlineCount(2)},
        {3, 3, DeviceState::full, 0, t.homeDevicesCount(3, 3)},
        {4, 3, DeviceState::full, -1, t.homeDevicesCount(4, 3)},
        {1, 3, DeviceState::room, 2, t.homeDevicesCount(1, 3)},
    };
    for (const Case& c : cases) {
        const DeviceDetail detail = deviceDetail(c.online, c.limit);
        EXPECT_EQ(detail.state, c.state) << c.online << "/" << c.limit.value_or(-1);
        EXPECT_EQ(detail.left, c.left) << c.online << "/" << c.limit.value_or(-1);
        EXPECT_EQ(deviceCount(c.online, c.limit), c.count);
    }
    // The short text needs both the flag and a count; if either is missing there is no text, which
    // is not the same as a count of 0.
    EXPECT_EQ(deviceText(true, std::nullopt, 5), std::nullopt);
    EXPECT_EQ(deviceText(false, 2, 5), std::nullopt);
    EXPECT_EQ(deviceText(true, 2, 5), t.homeDevicesCount(2, 5));
    EXPECT_EQ(deviceText(true, 2, 0), t.homeDevicesOnlineCount(2));
}

// Deals with what gives way when a row is too narrow. A full chip is its label plus 30 px, and a
// label above 132 px gets an infinite width, so that the ordinary comparison with the available
// room turns it down without a special case.
TEST(HomeLayout, ChipFitting) {
    const qreal inf = std::numeric_limits<qreal>::infinity();
    EXPECT_EQ(chipFullWidth(100), 130);
    EXPECT_EQ(chipFullWidth(132), 162);
    EXPECT_EQ(chipFullWidth(132.5), inf);
    // The top bar: name + 39 + 8 + chip against the bar.
    EXPECT_FALSE(topBarChipIconOnly(100, 130, 277));
    // 100 + 39 + 8 + 130 = 277, so the row above fits exactly and one pixel less leaves only the
    // icon.
    EXPECT_TRUE(topBarChipIconOnly(100, 130, 276));
    EXPECT_TRUE(topBarChipIconOnly(10, inf, 4000)) << "a label past 132 px never fits";

    // In the expected fit the first value says that the chip shows only its icon, the second that
    // the manage text stays. The chip gives way first: at 255 it shrinks, and the manage text
    // holds until 192, which is 100 + 48 + 18 plus 26 for the icon chip. Without manage the
    // chevron is not counted either, so 100 + 90 = 190 is enough.
    struct Case {
        const char* what;
        qreal available;
        std::optional<qreal> manage;
        std::optional<qreal> chip;
        TitleRowFit fit;
    } cases[] = {
        // heading 100, manage 40 (+8), chevron 18, chip 90: 256 in all
        {"all fits", 256, 40, 90, {false, true}},
        {"chip shrinks, manage stays", 255, 40, 90, {true, true}},
        {"manage text goes at the edge", 191, 40, 90, {true, false}},
        {"manage text just fits", 192, 40, 90, {true, true}},
        {"without an update action", 165, 40, std::nullopt, {false, false}},
        {"without an update action, fits", 166, 40, std::nullopt, {false, true}},
        {"without manage", 189, std::nullopt, 90, {true, false}},
        {"without manage, fits", 190, std::nullopt, 90, {false, false}},
        {"chip that never fits", 4000, 40, inf, {true, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(titleRowFit(c.available, 100, c.manage, c.chip), c.fit) << c.what;
    // The row is as high as its tallest part but never below 18, so a heading of 12 alone still
    // gets 18.
    EXPECT_EQ(titleRowHeight(12, std::nullopt), 18);
    EXPECT_EQ(titleRowHeight(20, 22), 22);
}

// Delays below 200 are good, from 200 to 499 a warning, and from 500 on bad. Negative results are
// not fast ones: they give words and a neutral tone.
TEST(HomeLayout, DelayBadgeAndWord) {
    const AppLoc& t = loc::L();
    struct Case {
        std::optional<int> delay;
        bool testing;
        QString text;
        Tone tone;
        QString word;
    } cases[] = {
        {0, false, "0ms", Tone::good, t.homeDelayLow()},
        {199, false, "199ms", Tone::good, t.homeDelayLow()},
        {200, false, "200ms", Tone::warning, t.homeDelayMid()},
        {499, false, "499ms", Tone::warning, t.homeDelayMid()},
        {500, false, "500ms", Tone::bad, t.homeDelayHigh()},
        {-1, false, t.homeTimeout(), Tone::neutral, t.homeDelayNone()},
        {std::nullopt, false, QString(), Tone::neutral, t.homeDelayNone()},
        {std::nullopt, true, t.homeTesting(), Tone::neutral, t.homeTesting()},
        {120, true, "120ms", Tone::neutral, t.homeTesting()},
        {-1, true, t.homeTimeout(), Tone::neutral, t.homeTesting()},
        {core_output::kUnreachable, false, t.homeDelayUnreachable(), Tone::neutral,
         t.homeDelayNone()},
    };
    // A running test keeps the last result as the text, such as 120ms, but takes away its tone and
    // changes the word, because the old number no longer judges the line. Both functions get the
    // same row so that badge and word cannot drift apart.
    for (const Case& c : cases) {
        const DelayLook look = delayLook(c.delay, c.testing);
        // Here -999 only marks a row without a delay in the failure message, since -1 is already a
        // real input.
        const std::string what =
            std::to_string(c.delay.value_or(-999)) + (c.testing ? " testing" : "");
        EXPECT_EQ(look.text, c.text) << what;
        EXPECT_EQ(look.tone, c.tone) << what;
        EXPECT_EQ(home_widgets::delayWord(c.delay, c.testing), c.word) << what;
    }
    EXPECT_EQ(toneColor(Tone::good), QColor(0x3C, 0x78, 0x60));
    EXPECT_EQ(toneColor(Tone::warning), QColor(0xAD, 0x68, 0x35));
    EXPECT_EQ(toneColor(Tone::bad), QColor(0xAE, 0x47, 0x3C));
    EXPECT_EQ(toneColor(Tone::neutral), QColor(0x66, 0x74, 0x85));
}

// Both lines have the same name, so delays are looked up by the unique tag. The 80 belongs to the
// second line, and the first must get nothing, not its namesake's value.
TEST(HomeLayout, CurrentDelayByTheSelectedLinesTag) {
    const QList<ProxyNode> lines = {{"香港 01", "trojan://a@hk.example:443#a"},
                                    {"香港 01", "trojan://b@hk2.example:443#b"}};
    const QStringList tags = {"香港 01", "香港 01 (2)"};
    const QHash<QString, int> delays = {{tags[1], 80}};
    EXPECT_EQ(currentDelay(tags, 1, delays), 80);
    EXPECT_EQ(currentDelay(tags, 0, delays), std::nullopt);
    // Index 2 is one past the last tag. Like an empty list and the index -1 below, it gives no
    // delay and must not read outside the list.
    EXPECT_EQ(currentDelay(tags, 2, delays), std::nullopt);
    EXPECT_EQ(currentDelay(QList<ProxyNode>{}, 0, delays), std::nullopt);
    EXPECT_EQ(currentDelay(lines, -1, delays), std::nullopt);
}

TEST(HomeLayout, ConnectCardTexts) {
    const AppLoc& t = loc::L();
    const QDateTime now(QDate(2025, 1, 9), QTime(12, 0));
    // 3600 + 120 + 3 seconds before the fixed time, which has to read as 01:02:03.
    const QDateTime since = now.addSecs(-(3600 + 2 * 60 + 3));
    EXPECT_EQ(connectSubtitle("connected", since, now), t.homeDurationLabel() + " 01:02:03");
    EXPECT_EQ(connectSubtitle("connecting", since, now), t.homeConnectingSub());
    EXPECT_EQ(connectSubtitle("disconnecting", since, now), t.homeTagline());
    EXPECT_EQ(connectSubtitle("disconnected", std::nullopt, now), t.homeTagline());
    // The last argument changes only the disconnected text; while connecting, the same flag leaves
    // the ordinary text in place, as the next check shows.
    EXPECT_EQ(connectSubtitle("disconnected", std::nullopt, now, true), t.homeProxyLeftBehindSub());
    EXPECT_EQ(connectSubtitle("connecting", since, now, true), t.homeConnectingSub());
    EXPECT_EQ(buttonLabel("connected"), t.homeBtnDisconnect());
    EXPECT_EQ(buttonLabel("connecting"), t.homeBtnConnecting());
    EXPECT_EQ(buttonLabel("disconnecting"), t.homeBtnDisconnecting());
    // A status the function does not know falls back to the connect label, so the button is never
    // left without words.
    EXPECT_EQ(buttonLabel("whatever"), t.connect());
    EXPECT_TRUE(busyState("connecting", false));
    EXPECT_TRUE(busyState("disconnecting", false));
    EXPECT_FALSE(busyState("connected", false));
    EXPECT_TRUE(busyState("disconnected", true)) << "the plan recheck looks busy";
}

// The first argument is the line in use and the second the chosen one. If they are equal the text
// speaks of the next connection, and if they differ it names the line still in use. With none in
// use, the automatic text needs the third argument true and the fourth false; other combinations
// of the two give the manual text.
TEST(HomeLayout, NodeSubLine) {
    const AppLoc& t = loc::L();
    EXPECT_EQ(nodeSubLine(QString("日本 01"), "日本 01", true, false), t.homeNodeSubNextConn());
    EXPECT_EQ(nodeSubLine(QString("香港 01"), "日本 01", true, false),
              t.homeNodeSubStillUsing("香港 01"));
    EXPECT_EQ(nodeSubLine(std::nullopt, "日本 01", true, false), t.homeNodeSubAuto());
    EXPECT_EQ(nodeSubLine(std::nullopt, "日本 01", true, true), t.homeNodeSubManual());
    EXPECT_EQ(nodeSubLine(std::nullopt, "日本 01", false, false), t.homeNodeSubManual());
    // A new account without lines: nothing was picked, by the app or the user.
    EXPECT_EQ(nodeSubLine(std::nullopt, t.vpnNoNodeYet(), true, false, false), std::nullopt);
    // No latency measured for the line: nothing says it is the fastest.
    EXPECT_EQ(nodeSubLine(std::nullopt, "日本 01", true, false, true, false), std::nullopt);
    // The missing measurement only rules out the claim that the line was picked as the fastest; a
    // line the user picked keeps its text.
    EXPECT_EQ(nodeSubLine(std::nullopt, "日本 01", true, true, true, false), t.homeNodeSubManual());
}

}  // namespace
