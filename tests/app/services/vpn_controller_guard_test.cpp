/*
 * Checks what the controller does once a tunnel drops: it counts down, tries again up to three
 * times, gives up, and schedules nothing when its own ticks had stopped. The AutoReconnect tests
 * script the helper's tunnel first, then connect and step the controller tick by tick until a
 * condition holds. They judge the outcome by the controller's state, the texts shown and the
 * number of start requests. The last test answers the status calls itself and moves the fake clock
 * by hand.
 */
#include "vpn_controller_fixture.h"

using engine::EncodableValue;

namespace vpn_test {
namespace {

// The auto-reconnect texts among everything shown, in order.
std::vector<QString> reconnectTexts(const std::vector<QString>& shown) {
    const AppLoc& t = loc::L();
    const QString generic = t.vpnConnectFailedGeneric();
    const std::vector<QString> known = {
        t.vpnConnectionLost(),          t.vpnAutoReconnectIn(5, 1, 3),
        t.vpnAutoReconnectTrying(1, 3), t.vpnAutoReconnectInWhy(generic, 15, 2, 3),
        t.vpnAutoReconnectTrying(2, 3), t.vpnAutoReconnectInWhy(generic, 45, 3, 3),
        t.vpnAutoReconnectTrying(3, 3), t.vpnAutoReconnectGaveUp(),
    };
    // Repeats are kept, so a text shown twice makes an exact comparison with the expected sequence
    // fail.
    std::vector<QString> out;
    for (const QString& text : shown) {
        if (std::find(known.begin(), known.end(), text) != known.end()) out.push_back(text);
    }
    return out;
}

class AutoReconnect : public RealRoad {
  protected:
    // Ticks until `done` holds, at most `limit` ticks.
    bool tickUntil(const std::function<bool()>& done, int limit) {
        // The condition is asked before each tick, so one that already holds costs no tick.
        for (int i = 0; i < limit && !done(); ++i) {
            tick();
            if (testing::Test::HasFatalFailure()) return false;
        }
        // Asked once more because the last permitted tick may be the one that fulfilled it.
        return done();
    }
    // Needs startHelper() first, with a tunnel that drops. Leaves the controller in the countdown
    // to the first attempt, with only the user's start sent.
    void connectAndDrop() {
        makeController();
        ASSERT_STREQ(kindOf(connectNow()), "started");
        ASSERT_TRUE(tickUntil([&] { return ctl->reconnectPending(); }, 10));
    }
};

TEST_F(AutoReconnect, ThreeAttemptsAfterADropThenItGivesUp) {
    startHelper({{"tunnel", {{{"dropAfterPolls", 2}}, {{"comesUp", false}}}}});
    connectAndDrop();
    EXPECT_EQ(ctl->message(), loc::L().vpnAutoReconnectIn(5, 1, 3));
    EXPECT_EQ(ctl->msgKind(), MsgKind::autoReconnect);
    // The three waits add up to 5 + 15 + 45 = 65, so the limit of 120 leaves room for the failing
    // attempts between them.
    ASSERT_TRUE(
        tickUntil([&] { return ctl->message() == loc::L().vpnAutoReconnectGaveUp(); }, 120));
    // Longer than the longest wait of 45, so a fourth attempt would show up in the counts below.
    ticks(60);
    EXPECT_EQ(requests("start").size(), 4u) << "the user's start and three attempts";
    EXPECT_THAT(reconnectTexts(shown),
                testing::ElementsAre(
                    loc::L().vpnConnectionLost(), loc::L().vpnAutoReconnectIn(5, 1, 3),
                    loc::L().vpnAutoReconnectTrying(1, 3),
                    loc::L().vpnAutoReconnectInWhy(loc::L().vpnConnectFailedGeneric(), 15, 2, 3),
                    loc::L().vpnAutoReconnectTrying(2, 3),
                    loc::L().vpnAutoReconnectInWhy(loc::L().vpnConnectFailedGeneric(), 45, 3, 3),
                    loc::L().vpnAutoReconnectTrying(3, 3), loc::L().vpnAutoReconnectGaveUp()));
    EXPECT_EQ(ctl->msgKind(), MsgKind::failed);
}

TEST_F(AutoReconnect, SixtySecondsUpStartsTheCountAgain) {
    startHelper({{"tunnel", {{{"dropAfterPolls", 2}}, {{"dropAfterPolls", 61}}}}});
    connectAndDrop();
    ASSERT_TRUE(tickUntil([&] { return ctl->status() == "connected"; }, 10));
    // Coming up again does not clear the count by itself: it is still 1 here, and without the long
    // uptime the next countdown would be for attempt 2 with a wait of 15.
    ASSERT_EQ(ctl->attempts(), 1);
    ASSERT_TRUE(tickUntil([&] { return ctl->reconnectPending(); }, 70));
    EXPECT_EQ(ctl->message(), loc::L().vpnAutoReconnectIn(5, 1, 3));
}

TEST_F(AutoReconnect, SwitchingItOffClearsTheCountdown) {
    startHelper({{"tunnel", {{"dropAfterPolls", 2}}}});
    connectAndDrop();
    ctl->setAutoReconnect(false);
    EXPECT_FALSE(ctl->reconnectPending());
    EXPECT_TRUE(ctl->message().isEmpty());
    // Ten ticks outlast the cancelled wait of 5, so a countdown still running unseen would send a
    // second start.
    ticks(10);
    EXPECT_EQ(requests("start").size(), 1u);
}

// The ticks stopped for a while (the computer slept): what happened meanwhile is unknown.
TEST_F(AutoReconnect, NoReconnectAfterTheTicksStopped) {
    startHelper({{"tunnel", {{"dropAfterPolls", 2}}}});
    makeController();
    ASSERT_STREQ(kindOf(connectNow()), "started");
    ticks(2);
    ASSERT_EQ(ctl->status(), "connected");
    // This jump between two ticks is the only difference from a plain drop, which the same tunnel
    // script turns into a countdown in the other tests.
    clock.shiftWall(5000);
    tick();
    EXPECT_EQ(ctl->status(), "disconnected");
    EXPECT_EQ(ctl->message(), loc::L().vpnConnectionLost());
    EXPECT_FALSE(ctl->reconnectPending());
    ticks(10);
    EXPECT_EQ(requests("start").size(), 1u);
}

TEST_F(AutoReconnect, ThePendingChainIsCancelledAfterTheTicksStopped) {
    startHelper({{"tunnel", {{{"dropAfterPolls", 2}}, {{"comesUp", false}}}}});
    connectAndDrop();
    ASSERT_TRUE(tickUntil([&] { return requests("start").size() == 2; }, 10));
    ASSERT_EQ(ctl->attempts(), 1);
    // From here every tick comes after a gap, as after a sleep, so whichever tick sees the
    // attempt fail (the pipe's timing decides which) finds that the ticks stopped.
    for (int i = 0; i < 60 && ctl->attempts() != 0; ++i) {
        clock.shiftWall(5000);
        tick();
    }
    EXPECT_EQ(ctl->attempts(), 0) << "the chain was reset";
    EXPECT_FALSE(ctl->reconnectPending());
    // Counted after the reset and compared with itself later. The 30 ticks outlast the wait of 15
    // that a second attempt would have had.
    const size_t starts = requests("start").size();
    ticks(30);
    EXPECT_EQ(requests("start").size(), starts) << "nothing was scheduled after the reset";
}

// Status calls slower than the tick: ticks overlap, yet none of them stopped.
TEST_F(ScriptedRunner, SlowStatusRepliesStillReconnectAfterADrop) {
    int polls = 0;
    answers["status"] = [this, &polls](const engine::MethodCall&,
                                       std::shared_ptr<engine::MethodResult> result) {
        // The word is fixed when the call arrives, not when the reply leaves 4000 later. Calls one
        // to five report a running tunnel and the sixth reports the drop, while the clock moves in
        // steps of 1000, so several replies can be outstanding at once.
        const std::string word = ++polls <= 5 ? "connected" : "disconnected";
        clock.startTimer(4000, [result, word] { result->Success(EncodableValue(word)); });
    };
    makeController();
    for (int i = 0; i < 20 && !ctl->reconnectPending(); ++i) {
        clock.advance(1000);
        QTest::qWait(5);
    }
    EXPECT_TRUE(ctl->reconnectPending());
    EXPECT_EQ(ctl->message(), loc::L().vpnAutoReconnectIn(5, 1, 3));
}

}  // namespace
}  // namespace vpn_test
