#include <QDir>
#include <QFile>

#include <filesystem>

#include "app/diag/diag_log.h"
#include "app/prefs/pref_store.h"
#include "app/services/win_strings.h"
#include "fixtures/http_fixture.h"
#include "runner/bridge/local_commands.h"
#include "support/full_disk.h"
#include "vpn_controller_fixture.h"

using engine::EncodableValue;

namespace vpn_test {
namespace {

TEST_F(RealRoad, TwoQuickConnectsStartOnce) {
    startHelper({{"tunnel", {{"startingPolls", 1}}}});
    makeController();
    std::optional<ConnectResult> first, second;
    keep(ctl->connect(), &first);
    keep(ctl->connect(), &second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first && second; }, 10000));
    EXPECT_STREQ(kindOf(*first), "started");
    EXPECT_STREQ(kindOf(*second), "started");
    EXPECT_EQ(requests("start").size(), 1u);
    EXPECT_NE(std::find(shown.begin(), shown.end(), loc::L().vpnConnectingPleaseWait()),
              shown.end());
}

// Both rule sets land in the runner's folder, and the folder is what configurations get.
TEST_F(RealRoad, StartWritesTheRuleSetsIntoTheRunnersFolder) {
    startHelper({{"tunnel", json::object()}});
    makeController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ctl->ruleSetDir().isEmpty(); }, 5000));
    for (const char* name : {"geoip-cn.txt", "geosite-cn.txt"}) {
        QFile written(ctl->ruleSetDir() + "/" + name);
        QFile asset(QStringLiteral(HALVENOR_SOURCE_DIR "/assets/rulesets/") + name);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << name;
        ASSERT_TRUE(asset.open(QIODevice::ReadOnly)) << name;
        EXPECT_EQ(written.readAll(), asset.readAll()) << name;
    }
}

// A rule set the runner could not write: the configurations go without the rule-set folder, and
// the log says why instead of reporting the data written.
TEST_F(RealRoad, ARuleSetTheRunnerCouldNotWriteLeavesNoRuleSetFolder) {
    startHelper({{"tunnel", json::object()}});
    const QString folder = QString::fromStdU16String(runner::bridge::RuleSetDir());
    // A folder where the file goes: the move over it fails, as it does on a full disk.
    const QString blocker = folder + "/geosite-cn.txt";
    ASSERT_TRUE(QDir().mkpath(blocker + "/held"));
    struct Cleanup {
        QString path;
        ~Cleanup() { QDir(path).removeRecursively(); }
    } cleanup{blocker};
    DiagLog::resetForTest();

    makeController(threeLines(), 0, 5000, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return DiagLog::load().contains("没写成"); }, 5000))
        << DiagLog::load().toStdString();
    QTest::qWait(100);
    EXPECT_TRUE(ctl->ruleSetDir().isEmpty());
    EXPECT_FALSE(DiagLog::load().contains("分流数据: 落盘耗时"));
}

TEST_F(ScriptedRunner, AStoredTunWayWithTheFastCoreRunningShowsFast) {
    always("fastModeStatus", R"({"running":true,"port":36600,"proxyIsOurs":true})");
    makeController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->way() == "fast"; }, 5000));
    EXPECT_EQ(WinPrefs::getConnectWay(), "fast");
}

// Leaving the fast way needs proof that the core stopped: a snapshot that says so.
TEST_F(ScriptedRunner, LeavingTheFastWayNeedsACoreKnownToBeStopped) {
    struct Case {
        const char* after;  // the fast-mode snapshot after the disable
        bool switched;
    } cases[] = {
        {R"({"running":true,"port":36600})", false},
        {R"({"port":0})", false},  // no running flag: the core may still run
        {R"({"running":false,"port":0})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        ctl.reset();
        calls.clear();
        always("fastModeStatus", R"({"running":false,"port":0})");
        always("fastModeDisable", R"({"ok":false,"code":"core_stop_channel_denied","detail":""})");
        makeController(threeLines(), "fast");
        ASSERT_TRUE(QTest::qWaitFor([&] { return count("fastModeStatus") >= 1; }, 5000));
        always("fastModeStatus", EncodableValue(std::string(c.after)));
        std::optional<QString> error = drive(ctl->setWinWay("tun", nullptr));
        EXPECT_EQ(ctl->way(), c.switched ? "tun" : "fast");
        EXPECT_EQ(WinPrefs::getConnectWay(), c.switched ? "tun" : "fast");
        EXPECT_EQ(error, c.switched ? std::nullopt
                                    : std::optional<QString>(
                                          WinStrings::failure("core_stop_channel_denied", "")));
    }
}

// Leaving the TUN way needs the tunnel seen down, also while a stop is already under way. A helper
// of a tunnel seen up that cannot be reached is waited for as long, then left, saying the
// tunnel's state is unknown and starting nothing beside it.
TEST_F(ScriptedRunner, LeavingTheTunWayWaitsForTheTunnelToBeDown) {
    struct Case {
        const char* status;  // what every poll says
        const char* downAfter;
        bool switched;
        const char* before = nullptr;  // what the polls said first
    } cases[] = {
        {"connected", "connected", false},
        {"disconnecting", "disconnecting", false},
        {"disconnecting", "disconnected", true},
        {"unreachable", "unreachable", true, "connected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " then " + c.downAfter);
        ctl.reset();
        calls.clear();
        always("fastModeStatus", R"({"running":false})");
        always("stop", true);
        VpnBridge::resetForTest();
        std::string word = c.before ? c.before : c.status;
        answers["status"] = [&word](const engine::MethodCall&,
                                    std::shared_ptr<engine::MethodResult> result) {
            result->Success(EncodableValue(word));
        };
        makeController();
        for (const char* seen : {c.before, c.status}) {
            if (!seen) continue;
            word = seen;
            clock.advance(1000);
            ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->status() == seen; }, 5000));
        }
        word = c.downAfter;
        bool reconnected = false;
        auto reconnect = [&reconnected]() -> QCoro::Task<> {
            reconnected = true;
            co_return;
        };
        std::optional<QString> error = drive(ctl->setWinWay("fast", reconnect));
        EXPECT_EQ(ctl->way(), c.switched ? "fast" : "tun");
        EXPECT_EQ(error,
                  c.switched ? std::nullopt : std::optional<QString>(loc::L().vpnTunNotDownYet()));
        EXPECT_EQ(count("stop"), std::string(c.status) != "disconnecting" ? 1u : 0u);
        EXPECT_FALSE(reconnected) << "nothing was up before the switch";
        if (std::string(c.status) == "unreachable") {
            EXPECT_EQ(ctl->message(), loc::L().vpnLeftTunStateUnknown());
            EXPECT_GE(count("status"), 12u) << "after the whole wait";
        }
    }
}

// A subscription whose address and lines cannot be stored is not taken: the message says why,
// and the previous address and lines stay with their time, in this run and at the next start.
TEST_F(ScriptedRunner, ASubscriptionThatCannotBeStoredIsNotTaken) {
    FullDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
    const QString path = QString::fromStdString((disk.path() / "preferences.json").string());
    PrefsAt onDisk(path);
    const QString before = QStringLiteral("https://old.example.org/sub");
    ASSERT_TRUE(Store::saveSub(before));
    makeController();
    ASSERT_EQ(ctl->nodes(), threeLines());
    const int64_t linesAt = Store::getNodesUpdatedAt();
    HttpFixture sub;
    sub.setHandler([](const FixtureRequest&) {
        FixtureResponse r;
        r.body =
            (line("新加坡 01", "sg1.example").link + '\n' + line("台湾 01", "tw1.example").link)
                .toUtf8();
        return r;
    });
    disk.fill();
    clock.advance(60000);
    drive(ctl->updateSubscription(sub.baseUrl() + "/sub"));
    ASSERT_THAT(PrefStore::instance().lastError().toStdString(), testing::HasSubstr("112"));
    EXPECT_EQ(ctl->message(), loc::L().vpnSubNotSaved(PrefStore::instance().lastError()));
    EXPECT_EQ(ctl->nodes(), threeLines());
    EXPECT_EQ(Store::getSub(), before);
    EXPECT_EQ(Store::getNodes(), threeLines());
    EXPECT_EQ(Store::getNodesUpdatedAt(), linesAt);

    disk.empty();
    onDisk.reopen();
    EXPECT_EQ(Store::getSub(), before);
    EXPECT_EQ(Store::getNodes(), threeLines());
    EXPECT_EQ(Store::getNodesUpdatedAt(), linesAt);
}

TEST_F(ScriptedRunner, AnEmptyListGivesNoNodes) {
    makeController({});
    EXPECT_STREQ(kindOf(awaitTask(ctl->connect())), "noNodes");
    EXPECT_EQ(ctl->nodeName(), loc::L().vpnNoNodeYet());
}

// The last message is what happened last: after a language change it is said in the new language,
// and the views hear of it.
TEST_F(ScriptedRunner, TheLastMessageIsSaidAgainInTheNewLanguage) {
    makeController();
    spawn(ctl->updateSubscription(QStringLiteral("  ")));
    ASSERT_EQ(ctl->message(), loc::L().vpnSubUrlRequired()) << "said before the first wait";
    const int before = notified;
    loc::setCurrent(app_localizations::lookupAppLoc({"en", "", ""}));
    EXPECT_EQ(ctl->message(), loc::textsOf(LocLang::en).vpnSubUrlRequired());
    EXPECT_GT(notified, before);
    loc::setCurrent(app_localizations::lookupAppLoc({"zh", "", ""}));
    EXPECT_EQ(ctl->message(), loc::textsOf(LocLang::zh).vpnSubUrlRequired());
}

// Two keys with the same words in one language each come back as their own words in another:
// the message keeps the key it was made from.
TEST_F(ScriptedRunner, TheLastMessageKeepsItsOwnKeyWhereKeysShareWords) {
    makeController();
    loc::setCurrent(app_localizations::lookupAppLoc({"en", "", ""}));
    const AppLoc& en = loc::textsOf(LocLang::en);
    const AppLoc& zh = loc::textsOf(LocLang::zh);
    ASSERT_EQ(en.homeNoServersTitle(), en.vpnNoNodesYet()) << "the case this is about";
    struct Case {
        LocText shown;
        QString expected;
    } cases[] = {
        {en.homeNoServersTitle(), zh.homeNoServersTitle()},
        {en.vpnNoNodesYet(), zh.vpnNoNodesYet()},
        {en.vpnSwitchedToMode(en.homeModeDirect()), zh.vpnSwitchedToMode(zh.homeModeDirect())},
    };
    for (const Case& c : cases) {
        loc::setCurrent(app_localizations::lookupAppLoc({"en", "", ""}));
        ctl->setMessage(c.shown);
        loc::setCurrent(app_localizations::lookupAppLoc({"ru", "", ""}));
        loc::setCurrent(app_localizations::lookupAppLoc({"zh", "", ""}));
        EXPECT_EQ(ctl->message(), c.expected) << c.shown.toStdString();
    }
}

TEST_F(ScriptedRunner, TheRateHistoryKeepsTheLastFortySamples) {
    always("status", "connected");
    int64_t rate = 0;
    answers["stats"] = [&rate](const engine::MethodCall&,
                               std::shared_ptr<engine::MethodResult> result) {
        ++rate;
        result->Success(EncodableValue(std::to_string(rate) + "," + std::to_string(rate * 2)));
    };
    makeController();
    for (int i = 1; i <= 45; ++i) {
        clock.advance(1000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return rate == i && ctl->upRate() == i; }, 5000));
    }
    clock.advance(1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->upRate() == 46; }, 5000));
    QList<int64_t> up = ctl->upHistory();
    EXPECT_EQ(up.size(), 40);
    EXPECT_EQ(ctl->downHistory().size(), 40);
    EXPECT_EQ(up.first(), 6);
    EXPECT_EQ(up.last(), 45) << "the newest sample last";
}

// A status answer that arrives after dispose, or after the controller is gone, changes nothing.
TEST_F(ScriptedRunner, LateAnswersChangeNothing) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "disposed");
        ctl.reset();
        std::vector<std::shared_ptr<engine::MethodResult>> held;
        answers["status"] = [&held](const engine::MethodCall&,
                                    std::shared_ptr<engine::MethodResult> result) {
            held.push_back(result);
        };
        makeController();
        clock.advance(1000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !held.empty(); }, 5000));
        const int before = notified;
        if (destroy) {
            ctl.reset();
        } else {
            ctl->dispose();
        }
        for (auto& result : held) result->Success(EncodableValue("connected"));
        clock.advance(5000);
        QTest::qWait(20);
        EXPECT_EQ(notified, before);
        if (!destroy) {
            EXPECT_EQ(ctl->status(), "disconnected");
            EXPECT_EQ(clock.pendingTimers(), 0u);
        }
    }
}

}  // namespace
}  // namespace vpn_test
