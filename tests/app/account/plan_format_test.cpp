/*
 * Pins how plan sizes, dates and stamps are written, and when a session counts as having no plan.
 */
#include <gmock/gmock.h>

#include "app/account/plan_format.h"
#include "app/l10n/loc.h"

namespace {

using namespace plan_format;

TEST(PlanFormat, SizesDatesAndStamps) {
    EXPECT_EQ(formatPlanGb(0), "0.0 GB");
    // 0.1 × 1024³ is 107374182.4, so this is a rounded value; 1610612736 is exactly 1.5 × 1024³.
    EXPECT_EQ(formatPlanGb(107374182), "0.1 GB");
    EXPECT_EQ(formatPlanGb(1610612736), "1.5 GB");
    EXPECT_EQ(formatPlanDate(0), loc::L().meNeverExpire());
    EXPECT_EQ(formatPlanDate(std::nullopt), loc::L().meNeverExpire());
    // Built in local time, so the expected day holds in whatever time zone the test runs.
    const QDateTime local(QDate(2025, 3, 1), QTime(8, 5));
    EXPECT_EQ(formatPlanDate(local.toSecsSinceEpoch()), "2025-03-01");
    EXPECT_EQ(formatStamp(local), "2025-03-01 08:05");
}

TEST(PlanFormat, OnlyASessionKnownToHaveNoPlanHasNone) {
    struct SessionCase {
        std::optional<qint64> planId;
        bool idKnown;
        qint64 total;
        std::optional<qint64> expiredAt;
        bool none;
    };
    // None needs a known plan id that is missing or 0, no traffic, and an expiry that is missing
    // or 0.
    const SessionCase cases[] = {
        {std::nullopt, true, 0, std::nullopt, true},     {0, true, 0, 0, true},
        {std::nullopt, false, 0, std::nullopt, false},   {2, true, 0, std::nullopt, false},
        {std::nullopt, true, 1024, std::nullopt, false}, {0, true, 0, 1767225600, false},
    };
    for (const SessionCase& c : cases) {
        AirportSession s;
        s.planId = c.planId;
        s.planIdKnown = c.idKnown;
        s.total = c.total;
        s.expiredAt = c.expiredAt;
        EXPECT_EQ(planHasNone(s), c.none);
    }
}

}  // namespace
