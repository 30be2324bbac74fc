// The main road as a user walks it: the real runner shell and app library, offscreen, against the
// demo's stand-ins (the panel and a loopback page in this process, the helper service and the
// core as real child processes). Fast mode takes ports and a stop event of this program's own.

#include <gmock/gmock.h>

#include <QFile>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "fixtures/demo_stand_ins.h"
#include "fixtures/http_fixture.h"
#include "fixtures/stand_in_panel.h"
#include "platform/registry.h"
#include "runner/fastmode/sysproxy_snapshot.h"
#include "runner/shell/runner_shell.h"
#include "runner/text_util.h"
#include "support/data_folder.h"
#include "support/fast_mode_names.h"
#include "support/scoped_env.h"
#include "support/stand_in_helper.h"
#include "support/temp_dir.h"
#include "support/window_road.h"

using namespace window_road;
namespace fs = std::filesystem;

namespace {

void setUserValue(const char16_t* name, const std::string& value) {
    platform::registry::Key key;
    ASSERT_EQ(key.Create(platform::registry::Hive::currentUser,
                         runner::fastmode::kInternetSettingsKey, platform::registry::kSetValue),
              0u);
    const std::u16string wide = runner::Utf8ToWide(value);
    ASSERT_EQ(key.Set(name, platform::registry::kTypeString,
                      reinterpret_cast<const uint8_t*>(wide.c_str()),
                      static_cast<uint32_t>((wide.size() + 1) * 2)),
              0u);
}

runner::fastmode::ProxySnapshot userSettings() {
    runner::fastmode::ProxySnapshot snapshot;
    EXPECT_TRUE(runner::fastmode::ReadProxySnapshot(snapshot));
    return snapshot;
}

class MainRoad : public testing::Test {
  protected:
    void SetUp() override {
        page.respond({200, {{"Content-Type", "text/html"}}, demo_stand_ins::page()});
        demo_stand_ins::setUp(panel, page.serverPort());
        makeDataFolder(data.path(),
                       demo_stand_ins::brandConfig(panel.baseUrls().first(), page.baseUrl() + "/"));
        ASSERT_TRUE(seedLanguage("en"));
        // What the user had before: another proxy, switched off (a name only, never dialled).
        setUserValue(u"ProxyServer", "proxy.example.net:3128");
        setUserValue(u"ProxyOverride", "<local>");
        helper = std::make_unique<stand_in::StandIn>(
            helperDir.path(), stand_in::json::parse(demo_stand_ins::helperScript().toStdString()));
    }

    QWidget* window() const { return shell->window(); }
    QString status() const { return textOf(window(), "statusText"); }

    bool goTab(int railIndex) {
        return click(find(window(), QStringLiteral("navTile:%1").arg(railIndex)));
    }

    void pickWay(const char* way) {
        QWidget* segment = waitFor(window(), QStringLiteral("segment:") + way, 5000);
        ASSERT_NE(segment, nullptr) << way;
        click(segment);
    }

    // Every core start so far: its arguments.
    std::vector<std::string> coreStarts() const {
        std::vector<std::string> out;
        std::ifstream in(record.path() / "record.jsonl");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    HttpFixture page;
    StandInPanel panel;
    TempDir data, helperDir, record;
    ScopedEnv probes{u"HALVENOR_CLOCK_PROBES",
                     demo_stand_ins::clockProbes(panel.baseUrls().first()).toStdU16String()};
    ScopedEnv coreRecord{u"HALVENOR_STAND_IN_CORE_RECORD",
                         (record.path() / "record.jsonl").u16string()};
    ScopedEnv runtime{u"XDG_RUNTIME_DIR", helperDir.u16()};
    OwnFastModeNames fastModeNames;
    std::unique_ptr<stand_in::StandIn> helper;
    std::unique_ptr<runner::RunnerShell> shell;
};

TEST_F(MainRoad, SignInTestConnectBrowseDisconnectAndTun) {
    shell = std::make_unique<runner::RunnerShell>(runner::RunnerOptions{data.path(), {}, false});
    QString error;
    ASSERT_TRUE(shell->Start(&error)) << error.toStdString();
    window()->resize(1100, 760);
    QWidget* w = window();

    // A wrong password: the panel's own message, and no shell.
    ASSERT_NE(waitFor(w, "loginEmail", 20000), nullptr);
    ASSERT_TRUE(typeInto(w, "loginEmail", demo_stand_ins::email()));
    ASSERT_TRUE(typeInto(w, "loginPassword", demo_stand_ins::wrongPassword()));
    click(find(w, "loginButton"));
    QLabel* message = waitFor<QLabel>(w, "loginError", 15000);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), "邮箱或密码错误");
    EXPECT_EQ(find(w, "mainShell"), nullptr);

    // The demo account: the shell opens on Home with the lines and no plan alert.
    ASSERT_TRUE(typeInto(w, "loginPassword", demo_stand_ins::password()));
    click(find(w, "loginButton"));
    ASSERT_NE(waitFor(w, "mainShell", 20000), nullptr);
    EXPECT_NE(find(w, "homePage"), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return textOf(w, "nodeName") == "香港 01"; }, 15000))
        << textOf(w, "nodeName").toStdString();
    EXPECT_EQ(status(), "Not connected");
    EXPECT_GE(panel.requestCount("/api/v1/client/subscribe"), 1);
    EXPECT_EQ(find(w, "noPlanDialog"), nullptr);

    // Latency test from the servers page. The shell tests once by itself after the lines came;
    // this is a second, asked-for round.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delaysShown(w).isEmpty(); }, 20000));
    const size_t startsBefore = coreStarts().size();
    goTab(1);
    QWidget* test = waitFor(w, "nodesTestLatency", 2000);
    ASSERT_NE(test, nullptr);
    // The page is laid out after its tab shows; a click on a button without a size lands nowhere.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return test->isVisible() && test->isEnabled() && !test->rect().isEmpty(); }, 5000));
    click(test);
    ASSERT_TRUE(QTest::qWaitFor([&] { return coreStarts().size() > startsBefore; }, 20000));
    EXPECT_THAT(coreStarts().back(), testing::HasSubstr("-urltest"));
    goTab(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delaysShown(w).isEmpty(); }, 10000));
    for (int delay : delaysShown(w)) EXPECT_LT(delay, 1000) << "a loopback connect";

    // Connect on the fast way: the user's settings name the core's port.
    const runner::fastmode::ProxySnapshot before = userSettings();
    pickWay("fast");
    QTest::qWait(200);
    click(find(w, "connectButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return status() == "Connected"; }, 30000))
        << status().toStdString();
    const std::optional<QString> proxy = userProxy();
    ASSERT_TRUE(proxy.has_value());
    EXPECT_TRUE(proxy->startsWith("127.0.0.1:")) << proxy->toStdString();

    // A loopback page through that proxy; browsing on, the rates move (the first reading of the
    // core's counters is only the base).
    const Fetched fetched = fetchThroughUserProxy(page.baseUrl() + "/");
    EXPECT_TRUE(fetched.ok) << fetched.detail.toStdString();
    EXPECT_EQ(fetched.body, demo_stand_ins::page());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            fetchThroughUserProxy(page.baseUrl() + "/");
            return !textOf(w, "downRate").startsWith("0 ") && !textOf(w, "upRate").startsWith("0 ");
        },
        10000))
        << textOf(w, "downRate").toStdString();

    // Disconnect: the user's settings are back as they were.
    click(find(w, "connectButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return status() == "Not connected"; }, 20000));
    EXPECT_EQ(userSettings(), before);
    EXPECT_FALSE(userProxy().has_value());

    // TUN mode through the stand-in helper service.
    pickWay("tun");
    QTest::qWait(200);
    click(find(w, "connectButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return status() == "Connected"; }, 30000))
        << status().toStdString();
    click(find(w, "connectButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return status() == "Not connected"; }, 20000));
    std::vector<std::string> commands;
    for (const std::string& line : helper->Log()) {
        const stand_in::json request = stand_in::json::parse(line, nullptr, false);
        if (request.is_object()) commands.push_back(request.value("cmd", ""));
    }
    EXPECT_THAT(commands, testing::Contains("start"));
    EXPECT_THAT(commands, testing::Contains("stop"));
    EXPECT_EQ(userSettings(), before);
}

}  // namespace
