/*
 * Checks how a controller judges a tunnel that is already running: by the snapshot stored when it
 * was started, not by the current list. Two tests connect with one list, destroy the controller
 * and make a second one with another list while the tunnel still reports connected, so the second
 * can know the running lines only from the store. The last test has no connect at all, hence no
 * snapshot. A new controller learns the status from a tick, so each test advances the clock and
 * sees "connected" before asking anything.
 */
#include "vpn_controller_fixture.h"

using engine::EncodableValue;

namespace vpn_test {
namespace {

// The tunnel outlives the app: a new run picks a line through what the running core holds.
TEST_F(RealRoad, AfterARestartASwitchUsesTheRunningConfiguration) {
    // `pick` indexes `after`, but `switchedTo` is a tag from `before`: picking 日本 东京 at index 2
    // must send 日本 01, the name jp1.example had when the tunnel started.
    struct Case {
        const char* name;
        QList<ProxyNode> before, after;
        int pick;
        const char* switchedTo;  // null: the pick needs a reconnect
    } cases[] = {
        {"a moved and renamed line switches in place by its running tag",
         threeLines(),
         {line("美国 01", "us1.example"), line("香港 01", "hk1.example"),
          line("日本 东京", "jp1.example")},
         2,
         "日本 01"},
        {"a server under two running tags reconnects",
         {line("香港 01", "hk1.example"), line("香港 02", "hk1.example"),
          line("日本 01", "jp1.example")},
         {line("香港 新", "hk1.example"), line("日本 01", "jp1.example")},
         0,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctl.reset();
        helper.reset();
        // The store outlives the controller, so a snapshot left by the previous case would satisfy
        // the check after the connect even if this connect had noted none.
        Store::remove("running_snapshot");
        startHelper({{"tunnel", json::object()}});
        makeController(c.before, 0);
        ASSERT_STREQ(kindOf(connectNow()), "started");
        ticks(3);
        ASSERT_EQ(ctl->status(), "connected");
        ASSERT_TRUE(Store::getRunningSnapshot());

        ctl.reset();  // the app ends; the tunnel runs on
        prefs.reopen();
        makeController(c.after, 0);
        tick();
        ASSERT_EQ(ctl->status(), "connected");
        const size_t switches = requests("switchNode").size();
        // Asked before the select, which itself changes what is running.
        EXPECT_EQ(ctl->pickNeedsReconnect(c.pick), c.switchedTo == nullptr);
        drive(ctl->select(c.pick));
        if (c.switchedTo) {
            ASSERT_EQ(requests("switchNode").size(), switches + 1);
            EXPECT_EQ(json::parse(requests("switchNode").back())["arg"], c.switchedTo);
            EXPECT_TRUE(requests("stop").empty());
            EXPECT_EQ(ctl->message(), loc::L().vpnSwitchedToNode(c.after[c.pick].name));
            // The snapshot takes the line's new name, although the request carried the old tag.
            EXPECT_EQ(Store::getRunningSnapshot()->value("selName").toString(),
                      c.after[c.pick].name);
        } else {
            // One stop and a second start make the reconnect; the first start is this case's own
            // connect.
            EXPECT_EQ(requests("stop").size(), 1u);
            EXPECT_EQ(requests("start").size(), 2u);
        }
    }
}

// What the screens read while connected, with a snapshot noted from `running` and the lines now
// `current`; nothing of it while disconnected.
TEST_F(ScriptedRunner, TheReadOutsCompareTheLinesWithTheRunningOnes) {
    const QList<ProxyNode> running = threeLines();
    QList<ProxyNode> current = {line("香港 改名", "hk1.example"), line("日本 01", "jp1.example"),
                                line("新加坡 01", "sg1.example"), line("台湾 01", "tw1.example")};
    std::string word = "connected";
    // `word` is captured by reference, so assigning to it later changes what the next status poll
    // answers.
    answers["status"] = [&word](const engine::MethodCall&,
                                std::shared_ptr<engine::MethodResult> result) {
        result->Success(EncodableValue(word));
    };
    always("start", true);
    always("switchNode", "ok");
    makeController(running);
    ASSERT_STREQ(kindOf(awaitTask(ctl->connect())), "started");
    clock.advance(3000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->status() == "connected"; }, 5000));
    ctl.reset();
    Store::saveNodes(current);
    Store::saveSelected(0);
    makeController(current);
    clock.advance(1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->status() == "connected"; }, 5000));

    EXPECT_TRUE(ctl->runningListDiffers());
    EXPECT_EQ(ctl->linesNotInRunning(), 2) << "Singapore and Taiwan";
    EXPECT_EQ(ctl->runningNodeIfStale(), std::nullopt) << "a rename keeps the server";
    EXPECT_FALSE(ctl->rulesDifferFromRunning());
    CustomRule rule;
    rule.kind = RuleKind::domain;
    rule.value = "example.org";
    rule.action = RuleAction::direct;
    // Same rule in both calls: only the flag differs, and the tunnel was started without rules.
    EXPECT_FALSE(awaitTask(ctl->saveCustomRules({rule}, false))) << "off counts as no rules";
    EXPECT_TRUE(awaitTask(ctl->saveCustomRules({rule}, true)));
    EXPECT_TRUE(ctl->rulesDifferFromRunning());

    // The lists still differ by two lines here, so the zero below comes from the status alone.
    word = "disconnected";
    clock.advance(1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->status() == "disconnected"; }, 5000));
    EXPECT_EQ(ctl->linesNotInRunning(), 0);
    EXPECT_FALSE(ctl->rulesDifferFromRunning());
    EXPECT_FALSE(ctl->pickNeedsReconnect(2));
}

// With no snapshot there is no running tag to switch by, and an unknown running list counts as a
// different one.
TEST_F(ScriptedRunner, WithoutASnapshotARunningTunnelNeedsAReconnectForAnyPick) {
    always("status", "connected");
    makeController();
    clock.advance(1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->status() == "connected"; }, 5000));
    EXPECT_TRUE(ctl->pickNeedsReconnect(1));
    EXPECT_TRUE(ctl->runningListDiffers());
}

}  // namespace
}  // namespace vpn_test
