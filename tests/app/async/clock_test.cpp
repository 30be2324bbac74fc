#include <gmock/gmock.h>

#include <QTest>

#include <vector>

#include "app/async/clock.h"

namespace {

// The real clock keeps stopped timers for the next start; an id still names only its own timer.
TEST(RealClockTimers, ATimerTakenAgainAnswersOnlyToItsNewId) {
    Clock& clock = appClock();
    std::vector<int> fired;
    Clock::TimerId first = 0, second = 0, third = 0;
    // The second starts inside the first's callback (and so on the timer the first just gave
    // back); stopping the first's id afterwards must leave it running.
    first = clock.startTimer(1, [&] {
        fired.push_back(1);
        second = clock.startTimer(5, [&] { fired.push_back(2); });
        clock.stopTimer(first);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired.size() == 2; }, 5000));
    EXPECT_THAT(fired, testing::ElementsAre(1, 2));

    // A stopped timer never fires, and its stale id does not stop the one that took its place.
    fired.clear();
    third = clock.startTimer(1, [&] { fired.push_back(3); });
    clock.stopTimer(third);
    const Clock::TimerId fourth = clock.startTimer(20, [&] { fired.push_back(4); });
    clock.stopTimer(third);
    clock.stopTimer(second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fired.empty(); }, 5000));
    QTest::qWait(30);
    EXPECT_THAT(fired, testing::ElementsAre(4));
    clock.stopTimer(fourth);
}

// More timers at once than the clock keeps idle: each fires once, in the order of its delay,
// and a callback that stops every other timer leaves none of them to fire.
TEST(RealClockTimers, ManyAtOnceFireOnceEachInOrder) {
    Clock& clock = appClock();
    std::vector<int> fired;
    std::vector<Clock::TimerId> ids;
    for (int i = 0; i < 40; ++i)
        ids.push_back(clock.startTimer(2 * i + 1, [&fired, i] { fired.push_back(i); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired.size() == 40; }, 5000));
    for (int i = 0; i < 40; ++i) EXPECT_EQ(fired[size_t(i)], i);

    fired.clear();
    ids.clear();
    ids.push_back(clock.startTimer(1, [&] {
        fired.push_back(0);
        for (size_t i = 1; i < ids.size(); ++i) clock.stopTimer(ids[i]);
    }));
    for (int i = 1; i < 30; ++i)
        ids.push_back(clock.startTimer(40, [&fired, i] { fired.push_back(i); }));
    QTest::qWait(120);
    EXPECT_THAT(fired, testing::ElementsAre(0));
}

}  // namespace
