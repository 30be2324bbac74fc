/*
 * Pins down the rules that decide when the poll sets a taken proxy again, as calls that take a
 * state and return one. A tick goes through ProxyGuardTick, and one that reasserts hands its new
 * state straight on to ProxyGuardBackoff with the outcome. The long runs drive both through Guard
 * and look at the rhythm that comes out, while the two tables check each rule alone. The last
 * tests cover the two ways back to a fresh count: sixty calm ticks in a row, and switching off.
 */
#include <gmock/gmock.h>

#include "runner/fastmode/sysproxy_guard.h"

using namespace runner::fastmode;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// The table rows below are to be read in this order: attempts, calm ticks, fail streak, cool-down.
ProxyGuardState State(int32_t attempts, int32_t calm, int32_t failStreak, int32_t cooldown) {
    ProxyGuardState s;
    s.attempts = attempts;
    s.calmTicks = calm;
    s.failStreak = failStreak;
    s.cooldownTicks = cooldown;
    return s;
}

// States are compared through this text, so a mismatch prints each counter by name. A new field
// needs a place here, or the comparisons pass over it.
std::string Show(const ProxyGuardState& s) {
    return "attempts=" + std::to_string(s.attempts) + " calm=" + std::to_string(s.calmTicks) +
           " fail=" + std::to_string(s.failStreak) + " cooldown=" + std::to_string(s.cooldownTicks);
}

// The poll's use of the two rules: one tick, and the back-off after any reassert.
struct Guard {
    ProxyGuardState state;
    bool reasserted = false;
    bool logged = false;

    void Tick(bool on, bool ours, bool reassertWorks) {
        const ProxyGuardVerdict verdict = ProxyGuardTick(state, on, ours);
        state = verdict.state;
        reasserted = verdict.reassert;
        logged = verdict.log;
        // The back-off must start from the state the tick returned, since its wait depends on the
        // attempt just counted: a second attempt that works goes from cool-down 0 to 1.
        if (reasserted) state = ProxyGuardBackoff(state, reassertWorks);
    }
};

// Quiet ticks between consecutive reasserts, and the attempts that were logged, for a program
// that takes the proxy on every tick.
struct TakeOverRun {
    std::vector<int> gaps;
    std::vector<int32_t> logged;
    Guard guard;
};

TakeOverRun TakenEveryTick(int ticks, bool reassertWorks) {
    TakeOverRun run;
    int last = -1;
    for (int tick = 0; tick < ticks; ++tick) {
        run.guard.Tick(true, false, reassertWorks);
        if (!run.guard.reasserted) {
            EXPECT_FALSE(run.guard.logged) << tick;
            continue;
        }
        // Counts the ticks strictly between two reasserts: for ticks 1 and 3 that is 3 - 1 - 1 =
        // 1, for ticks 0 and 1 it is 0.
        if (last >= 0) run.gaps.push_back(tick - last - 1);
        last = tick;
        if (run.guard.logged) run.logged.push_back(run.guard.state.attempts);
    }
    return run;
}

TEST(SysproxyGuardRules, ReassertsThatWorkSpreadOutToEveryFifthTick) {
    const TakeOverRun run = TakenEveryTick(400, true);
    ASSERT_GE(run.gaps.size(), 60u);
    // After attempt n the cool-down is n - 1, at most 5, and the gap equals it. The reasserts fall
    // on ticks 0, 1, 3, 6, 10, 15 and then every sixth tick, which gives 69 gaps in 400 ticks.
    EXPECT_THAT(std::vector<int>(run.gaps.begin(), run.gaps.begin() + 8),
                ElementsAre(0, 1, 2, 3, 4, 5, 5, 5));
    for (size_t i = 5; i < run.gaps.size(); ++i) EXPECT_EQ(run.gaps[i], 5) << i;
    // The first reassert and every 20th reach the log; attempts 2 to 19 do not.
    std::vector<int32_t> expected = {1};
    for (int32_t a = 20; a <= run.guard.state.attempts; a += 20) expected.push_back(a);
    EXPECT_THAT(run.logged, ElementsAreArray(expected));
    EXPECT_EQ(run.guard.state.failStreak, 0);
    EXPECT_EQ(run.guard.state.calmTicks, 0);
}

TEST(SysproxyGuardRules, FailedReassertsWaitTwoFourEightSixteenThenThirty) {
    const TakeOverRun run = TakenEveryTick(1300, false);
    ASSERT_GE(run.gaps.size(), 40u);
    // Each failure doubles the wait until 32 would pass the limit of 30. The reasserts fall on
    // ticks 0, 3, 8, 17, 34 and then every 31st tick.
    EXPECT_THAT(std::vector<int>(run.gaps.begin(), run.gaps.begin() + 7),
                ElementsAre(2, 4, 8, 16, 30, 30, 30));
    for (size_t i = 4; i < run.gaps.size(); ++i) EXPECT_EQ(run.gaps[i], 30) << i;
    // The run makes 45 attempts, so the streak has met its own limit of 30 and stayed there.
    EXPECT_EQ(run.guard.state.failStreak, 30);
    EXPECT_THAT(run.logged, ElementsAre(1, 20, 40));
}

TEST(SysproxyGuardRules, TickTable) {
    struct Case {
        const char* name;
        ProxyGuardState before;
        bool on, ours;
        bool reassert, log;
        ProxyGuardState after;
    };
    // A taken tick sets the calm count to 0 and, while a cool-down runs, only takes 1 off it. An
    // attempt is logged when it is 1 or a multiple of 20, so 999999 stays quiet however often it
    // is reached. On the 60th calm tick a cool-down of 3 drops to 0 at once, not to 2.
    const std::vector<Case> cases = {
        {"off resets everything", State(7, 12, 3, 9), false, false, false, false,
         State(0, 0, 0, 0)},
        {"off while ours", State(7, 60, 3, 9), false, true, false, false, State(0, 0, 0, 0)},
        {"first take-over", State(0, 5, 0, 0), true, false, true, true, State(1, 0, 0, 0)},
        {"taken in the cool-down", State(3, 4, 1, 2), true, false, false, false, State(3, 0, 1, 1)},
        {"taken, attempt 19", State(18, 0, 0, 0), true, false, true, false, State(19, 0, 0, 0)},
        {"taken, attempt 20", State(19, 0, 0, 0), true, false, true, true, State(20, 0, 0, 0)},
        {"taken, attempt 40", State(39, 0, 0, 0), true, false, true, true, State(40, 0, 0, 0)},
        {"attempts stop at 999999", State(999999, 0, 0, 0), true, false, true, false,
         State(999999, 0, 0, 0)},
        {"attempt 999999", State(999998, 0, 0, 0), true, false, true, false,
         State(999999, 0, 0, 0)},
        {"ours counts the cool-down down", State(4, 10, 2, 3), true, true, false, false,
         State(4, 11, 2, 2)},
        {"ours, 59th calm tick", State(4, 58, 2, 3), true, true, false, false, State(4, 59, 2, 2)},
        {"ours, 60th calm tick resets", State(4, 59, 2, 3), true, true, false, false,
         State(0, 60, 0, 0)},
        {"ours, calm stays at 60", State(0, 60, 0, 0), true, true, false, false,
         State(0, 60, 0, 0)},
    };
    for (const Case& c : cases) {
        const ProxyGuardVerdict v = ProxyGuardTick(c.before, c.on, c.ours);
        EXPECT_EQ(v.reassert, c.reassert) << c.name;
        EXPECT_EQ(v.log, c.log) << c.name;
        EXPECT_EQ(Show(v.state), Show(c.after)) << c.name;
    }
}

TEST(SysproxyGuardRules, BackoffTable) {
    struct Case {
        const char* name;
        ProxyGuardState before;
        bool ok;
        ProxyGuardState after;
    };
    // Success clears the streak and waits attempts - 1 ticks, at most 5. Failure adds 1 to the
    // streak and waits by the new streak: from 3 to 4 gives 16, from 4 to 5 gives 30. The attempts
    // stay as they were either way.
    const std::vector<Case> cases = {
        {"first works", State(1, 0, 0, 0), true, State(1, 0, 0, 0)},
        {"second works", State(2, 0, 0, 0), true, State(2, 0, 0, 1)},
        {"sixth works", State(6, 0, 0, 0), true, State(6, 0, 0, 5)},
        {"many work", State(999999, 0, 0, 0), true, State(999999, 0, 0, 5)},
        {"works after failures", State(4, 0, 3, 0), true, State(4, 0, 0, 3)},
        {"first fails", State(1, 7, 0, 0), false, State(1, 0, 1, 2)},
        {"fails again", State(2, 0, 1, 0), false, State(2, 0, 2, 4)},
        {"third failure", State(3, 0, 2, 0), false, State(3, 0, 3, 8)},
        {"fourth failure", State(4, 0, 3, 0), false, State(4, 0, 4, 16)},
        {"fifth failure", State(5, 0, 4, 0), false, State(5, 0, 5, 30)},
        {"streak of 29", State(29, 0, 29, 0), false, State(29, 0, 30, 30)},
        {"streak stops at 30", State(31, 0, 30, 0), false, State(31, 0, 30, 30)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Show(ProxyGuardBackoff(c.before, c.ok)), Show(c.after)) << c.name;
    }
}

TEST(SysproxyGuardRules, SixtyCalmTicksInARowStartTheCountAgain) {
    Guard guard;
    for (int i = 0; i < 5; ++i) guard.Tick(true, false, true);
    ASSERT_GT(guard.state.attempts, 1);

    // A take-over after 59 calm ticks is still counted on from where it was.
    for (int i = 0; i < 59; ++i) guard.Tick(true, true, true);
    EXPECT_EQ(guard.state.cooldownTicks, 0);
    const int32_t attempts = guard.state.attempts;
    guard.Tick(true, false, true);
    EXPECT_TRUE(guard.reasserted);
    EXPECT_EQ(guard.state.attempts, attempts + 1);
    EXPECT_EQ(guard.state.calmTicks, 0);

    for (int i = 0; i < 60; ++i) guard.Tick(true, true, true);
    EXPECT_EQ(Show(guard.state), Show(State(0, 60, 0, 0)));
    guard.Tick(true, false, true);
    EXPECT_TRUE(guard.reasserted);
    EXPECT_TRUE(guard.logged);
    EXPECT_EQ(guard.state.attempts, 1);

    // Failures are forgotten the same way.
    for (int i = 0; i < 40; ++i) guard.Tick(true, false, false);
    // The forty failing ticks hold five reasserts, at 0, 3, 8, 17 and 34, so there is a streak of
    // 5 to forget.
    ASSERT_GT(guard.state.failStreak, 0);
    for (int i = 0; i < 60; ++i) guard.Tick(true, true, true);
    EXPECT_EQ(Show(guard.state), Show(State(0, 60, 0, 0)));
}

TEST(SysproxyGuardRules, SwitchingOffAndOnStartsFresh) {
    Guard guard;
    // The outcome varies with the tick, so the run meets both kinds of back-off. It ends on
    // attempt 8 with a cool-down of 5, which would hold up the next reassert if switching off did
    // not clear it.
    for (int i = 0; i < 30; ++i) guard.Tick(true, false, i % 3 != 0);
    ASSERT_NE(Show(guard.state), Show(State(0, 0, 0, 0)));
    guard.Tick(false, false, true);
    EXPECT_FALSE(guard.reasserted);
    EXPECT_EQ(Show(guard.state), Show(State(0, 0, 0, 0)));
    guard.Tick(true, false, true);
    EXPECT_TRUE(guard.reasserted);
    EXPECT_TRUE(guard.logged);
    EXPECT_EQ(guard.state.attempts, 1);
}

}  // namespace
