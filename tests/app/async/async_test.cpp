/*
 * Drives the coroutine helpers on a fake clock, so the order of events is exact and no real time
 * passes. A test hands a task to keep() with an optional to fill, moves the clock by hand and then
 * reads the optional, which stays empty until the task has answered. Timers fire inside
 * clock.advance(), so results can be checked straight after it. The spawn test has no caller to
 * answer and watches the error hook instead.
 */
#include <gmock/gmock.h>

#include "support/await_task.h"

#include <stdexcept>

#include "app/async/async.h"
#include "support/fake_clock.h"

namespace {

QCoro::Task<int> valueAfter(int64_t ms, int value) {
    co_await delay(ms);
    co_return value;
}

QCoro::Task<int> failAfter(int64_t ms) {
    co_await delay(ms);
    throw std::runtime_error("boom");
}

class AsyncTest : public testing::Test {
  protected:
    // A task still waiting on the fake clock when the test ends is never resumed: its frames
    // would leak with the clock.
    void TearDown() override { EXPECT_EQ(clock.pendingTimers(), 0u) << "a task was left waiting"; }

    // The clock is declared before the object that installs it: members are destroyed in reverse
    // order, so the clock outlives its installation.
    FakeClock clock;
    ScopedFakeClock installed{clock};
};

TEST_F(AsyncTest, DelayWaitsForTheClock) {
    std::optional<int> got;
    keep(valueAfter(1000, 7), &got);
    clock.advance(999);
    EXPECT_FALSE(got);
    clock.advance(1);
    EXPECT_EQ(got, 7);
}

TEST_F(AsyncTest, WithTimeoutCapsAStepAndDropsItsLateResult) {
    // The outer optional tells whether the task has answered at all, the inner one whether the
    // step beat its cap.
    std::optional<std::optional<int>> inTime, late;
    keep(withTimeout(valueAfter(100, 1), 500), &inTime);
    keep(withTimeout(valueAfter(900, 2), 500), &late);
    clock.advance(100);
    EXPECT_EQ(inTime, std::optional<int>(1));
    clock.advance(400);
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(*late, std::nullopt) << "the cap answers nothing";
    // The clock stands at 500 here, with the step due at 900 still waiting. Going on to 1500 lets
    // it finish after its answer was given.
    clock.advance(1000);
    EXPECT_EQ(*late, std::nullopt) << "the late value does not change the answer";
    EXPECT_EQ(clock.pendingTimers(), 0u) << "the cap's timer is stopped once answered";

    std::optional<std::optional<int>> failed;
    std::string failure;
    // A failure inside the cap is neither a timeout nor an empty answer: the step's own exception
    // passes through to the caller.
    keep(withTimeout(failAfter(10), 500), &failed, &failure);
    clock.advance(10);
    EXPECT_EQ(failure, "boom");

    std::optional<bool> voidInTime;
    // A step without a value answers with a plain bool, true when it finished in time.
    keep(withTimeout(delay(10), 20), &voidInTime);
    clock.advance(10);
    EXPECT_EQ(voidInTime, true);
}

TEST_F(AsyncTest, AllOfRunsTogetherAndKeepsTheOrder) {
    std::vector<QCoro::Task<int>> tasks;
    tasks.push_back(valueAfter(300, 1));
    tasks.push_back(valueAfter(100, 2));
    tasks.push_back(valueAfter(200, 3));
    std::optional<std::vector<int>> got;
    keep(allOf(std::move(tasks)), &got);
    clock.advance(300);  // all three ran at once: 300 ms, not 600
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

TEST_F(AsyncTest, FirstOfTakesTheFirstAcceptedValue) {
    std::vector<QCoro::Task<int>> tasks;
    tasks.push_back(valueAfter(300, 30));
    tasks.push_back(valueAfter(100, -1));  // finishes first but is refused
    tasks.push_back(failAfter(50));
    tasks.push_back(valueAfter(200, 20));
    // By finishing time: the failure at 50 is passed over, -1 at 100 is refused and 20 at 200 is
    // accepted, although it stands last in the list.
    std::optional<std::optional<int>> got;
    keep(firstOf<int>(std::move(tasks), [](const int& v) { return v > 0; }), &got);
    clock.advance(200);
    EXPECT_EQ(got, std::optional<int>(20));
    clock.advance(100);
    EXPECT_EQ(got, std::optional<int>(20)) << "the slower task runs on, its value dropped";

    std::vector<QCoro::Task<int>> refused;
    refused.push_back(valueAfter(10, -1));
    refused.push_back(failAfter(20));
    std::optional<std::optional<int>> none;
    keep(firstOf<int>(std::move(refused), [](const int& v) { return v > 0; }), &none);
    clock.advance(20);
    ASSERT_TRUE(none.has_value()) << "answered once every task has finished";
    EXPECT_FALSE(none->has_value());
}

TEST_F(AsyncTest, SingleFlightJoinsConcurrentCallersAndRunsAgainAfterwards) {
    SingleFlight<int> flight;
    int runs = 0;
    // The count goes up when a run is started, not when a caller joins, so the value each caller
    // gets names the run that served it.
    auto start = [&runs]() { return valueAfter(100, ++runs); };
    std::optional<int> a, b, c;
    keep(flight.run(start), &a);
    clock.advance(50);
    // Joining at 50 does not restart the delay: both callers are answered at 100 with the value of
    // run 1.
    keep(flight.run(start), &b);
    EXPECT_TRUE(flight.running());
    clock.advance(50);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_FALSE(flight.running());
    keep(flight.run(start), &c);
    clock.advance(100);
    EXPECT_EQ(c, 2);
}

TEST_F(AsyncTest, SharedResultWakesEveryWaiterAndLateComers) {
    SharedResult<QString> result;
    std::optional<QString> first, second, late;
    keep(result.wait(), &first);
    keep(result.wait(), &second);
    EXPECT_FALSE(first);
    result.set("ready");
    // The first value stands. A second set() changes nothing, neither for those already woken nor
    // for later callers.
    result.set("ignored");
    keep(result.wait(), &late);
    EXPECT_EQ(first, QString("ready"));
    EXPECT_EQ(second, QString("ready"));
    EXPECT_EQ(late, QString("ready"));
}

TEST_F(AsyncTest, SpawnedFailuresGoToTheHookNotTheEventLoop) {
    QString reported;
    setUnhandledErrorHook([&](const QString& what) { reported = what; });
    // The closure is gone before the task resumes at 5 ms. That works because it captures nothing;
    // a captured variable would be read from a dead object.
    spawn([]() -> QCoro::Task<> {
        co_await delay(5);
        throw std::runtime_error("lost connection");
    }());
    clock.advance(5);
    // The hook refers to a local of this test, so it must be taken out before that local goes.
    setUnhandledErrorHook(nullptr);
    EXPECT_EQ(reported, "lost connection");
}

}  // namespace
