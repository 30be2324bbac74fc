/*
 * Pins the exact text of transfer rates and connection times at the points where the unit or the
 * digits change.
 */
#include "app/util/formatters.h"

#include <gtest/gtest.h>

TEST(Formatters, SpeedUnitsSwitchAtPowersOf1024) {
    // The unit follows the raw rate, before rounding: 1048575 is one byte short of the next unit
    // and so reads 1024.0 KB/s.
    const struct {
        int64_t rate;
        const char* text;
    } cases[] = {
        {0, "0 B/s"},
        {1023, "1023 B/s"},
        {1024, "1.0 KB/s"},
        {1536, "1.5 KB/s"},
        {1048575, "1024.0 KB/s"},
        {1048576, "1.00 MB/s"},
        {5 * 1048576 + 1, "5.00 MB/s"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatters::formatSpeed(c.rate), c.text) << c.rate;
}

TEST(Formatters, DurationCountsWholeHoursAndNeverGoesNegative) {
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0));
    EXPECT_EQ(formatters::formatDuration(std::nullopt, now), "");
    EXPECT_EQ(formatters::formatDuration(now.addSecs(-(59 * 60 + 59)), now), "00:59:59");
    // Hours do not roll over into days.
    EXPECT_EQ(formatters::formatDuration(now.addSecs(-100 * 3600), now), "100:00:00");
    EXPECT_EQ(formatters::formatDuration(now.addSecs(-(3600 + 62)), now), "01:01:02");
    // The clock was set back after connecting.
    EXPECT_EQ(formatters::formatDuration(now.addSecs(3725), now), "00:00:00");
}
