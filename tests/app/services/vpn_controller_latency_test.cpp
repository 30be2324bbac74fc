#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <fstream>

#include "app/diag/diag_log.h"
#include "app/prefs/pref_store.h"
#include "app/services/core_output.h"
#include "fixtures/http_fixture.h"
#include "platform/env.h"
#include "support/closed_port.h"
#include "support/full_disk.h"
#include "vpn_controller_fixture.h"

namespace vpn_test {
namespace {

// A line whose server is this loopback port.
ProxyNode loopLine(const QString& name, quint16 port) {
    // The name goes into both the node and the link's fragment, so the two agree: port 4000 and
    // name "A" give a link with ":4000" that ends in "#A". The core's results are matched to lines
    // by this tag.
    return {name,
            QStringLiteral("trojan://secret@127.0.0.1:%1?sni=example.org#%2").arg(port).arg(name)};
}

// Counts occurrences in the whole log, not matching lines. An exact count therefore depends on
// when the log was last cleared.
int logged(const QString& text) {
    return int(DiagLog::load().count(text));
}

// Latency tests by the stand-in core as a real child process; the app's time is a fake clock.
class CoreRoad : public ScriptedRunner {
  protected:
    void SetUp() override {
        ScriptedRunner::SetUp();
        // Both the log's own state and its stored entry are dropped, so that no text from an
        // earlier test is counted by logged().
        DiagLog::resetForTest();
        PrefStore::instance().remove("app_diag_log");
        DiagLog::load();
        // No port is given, so the system picks a free one for each listener. loopLines() must
        // therefore run after this.
        for (QTcpServer& server : listeners) ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    }

    // Three lines: two listening loopback ports and a closed one.
    QList<ProxyNode> loopLines() {
        return {loopLine("A", listeners[0].serverPort()), loopLine("B", listeners[1].serverPort()),
                loopLine("C", closedPort())};
    }

    void makeCore(const QList<ProxyNode>& lines, bool autoFastest = false,
                  const QString& coreDir = {}) {
        Store::setAutoFastest(autoFastest);
        Store::saveNodes(lines);
        Store::saveSelected(0);
        WinPrefs::setConnectWay(QStringLiteral("tun"));
        VpnControllerOptions options;
        options.clockCheckAddresses = {};
        options.coreDir = coreDir;
        ctl = std::make_unique<VpnController>(BrandConfig{}, options);
        ctl->start();
        // With an empty list this holds at once, before loading has ended, so a test without lines
        // has to wait for the load separately.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->nodes().size() == lines.size(); }, 5000));
    }

    // The faults of the next start.
    void script(const QJsonObject& faults) {
        // Each call replaces the whole script, and the script stays in force for later starts
        // until the next call. The file is closed when `file` goes out of scope, so a core started
        // after the return reads complete JSON.
        QFile file(m_dir.path() / "script.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(faults).toJson());
    }

    // Every start of the core so far.
    std::vector<QJsonObject> starts() const {
        std::vector<QJsonObject> out;
        QFile file(m_dir.path() / "record.jsonl");
        // No record file means that the core has not been started yet, which counts as zero starts
        // and not as an error.
        if (!file.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : file.readAll().split('\n')) {
            // The record holds one JSON object per line, so the split leaves an empty piece after
            // the final newline.
            if (!line.trimmed().isEmpty()) out.push_back(QJsonDocument::fromJson(line).object());
        }
        return out;
    }

    // Gives keep() a value to store, so an empty `done` means that the test is still running. The
    // controller is passed as a parameter because parameters live in the coroutine's own frame.
    static QCoro::Task<bool> testTask(VpnController* c) {
        co_await c->speedTest();
        co_return true;
    }

    // Waits up to 15 s of real time without moving the app clock, so the controller's cap on a run
    // cannot end it here. A core that is scripted to hang needs the longer way of
    // ARunPastItsCapIsKilledWithItsResultsKept.
    void runTest() {
        std::optional<bool> done;
        keep(testTask(ctl.get()), &done);
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.has_value(); }, 15000));
    }

    QTcpServer listeners[2];
    // Must stay above the two variables below, whose initialisers use its path: members are built
    // in the order of declaration and destroyed in reverse.
    TempDir m_dir;
    // Set while the fixture is constructed, before any controller exists, so that the child
    // process inherits both paths.
    ScopedEnv m_script{u"HALVENOR_STAND_IN_CORE_SCRIPT",
                       (m_dir.path() / "script.json").u16string()};
    ScopedEnv m_record{u"HALVENOR_STAND_IN_CORE_RECORD",
                       (m_dir.path() / "record.jsonl").u16string()};
};

TEST_F(CoreRoad, ResultsFailuresAndCutOffsOfTheCore) {
    const QString kHandle = QStringLiteral("测速(连接前): 拿到 ");
    // One scripted run and what it must leave behind. An empty `failReason` means that the run
    // counts as a success, and an empty `notLogged` skips that check. In the case of three
    // impossible delays the expected reason names only "A", the first bad line. In the case of the
    // huge total the number is ignored and the one result counted gives "1 of 1"; "end" is off
    // there because the scripted lines bring an end line of their own.
    struct Case {
        const char* what;
        QJsonObject faults;
        QHash<QString, int> delays;  // 1 stands for "any positive"
        std::optional<QString> failReason;
        QString log;
        QString notLogged;
    } cases[] = {
        {"listeners and a closed port",
         {},
         {{"A", 1}, {"B", 1}, {"C", core_output::kUnreachable}},
         std::nullopt,
         "拿到 3 个/共 3",
         ""},
        {"no end line",
         {{"end", false}},
         {{"A", 1}, {"B", 1}, {"C", core_output::kUnreachable}},
         std::nullopt,
         "拿到 3 个,耗时",
         "/共"},
        {"standard error only",
         {{"lines", QJsonArray()}, {"stderr", QJsonArray{"one", "two", "three"}}},
         {},
         loc::L().vpnSpeedTestKernelSaid("one ┃ two ┃ three"),
         "一个结果都没有",
         ""},
        {"a delay that is no number",
         {{"lines", QJsonArray{R"({"node":"A","delay":"fast"})"}}},
         {},
         loc::L().vpnSpeedTestParseError(
             QStringLiteral("「A」的延迟不是数字: {\"delay\":\"fast\"}")),
         "处理结果时出错",
         ""},
        {"delays beyond whole milliseconds",
         {{"lines", QJsonArray{R"({"node":"A","delay":1e300})", R"({"node":"B","delay":-1e300})",
                               R"({"node":"C","delay":3000000000})"}}},
         {},
         loc::L().vpnSpeedTestParseError(QStringLiteral("「A」的延迟不是数字: {\"delay\":1e+300}")),
         "处理结果时出错",
         ""},
        {"a total beyond an int",
         {{"lines", QJsonArray{R"({"node":"A","delay":12})", R"({"done":true,"total":1e300})"}},
          {"end", false}},
         {{"A", 1}},
         std::nullopt,
         "拿到 1 个/共 1,",
         ""},
        {"the core's own limit",
         {{"timeout", true}},
         {{"A", 1}, {"B", 1}, {"C", core_output::kUnreachable}},
         std::nullopt,
         "内核这轮是被自己的上限掐掉的",
         ""},
    };
    // One controller serves all the cases, so an expected empty table also shows that a run which
    // did start the core drops the delays of the run before: "standard error only" follows a case
    // that left three.
    makeCore(loopLines());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so a match belongs to this run. The two checks after the loop
        // therefore see only the log of the last case.
        DiagLog::resetForTest();
        PrefStore::instance().remove("app_diag_log");
        script(c.faults);
        runTest();
        QHash<QString, int> seen = ctl->delays();
        // Measured delays differ from run to run, so a positive one, say 7, becomes 1 before the
        // comparison. Zero and negative values stay as they are.
        for (auto it = seen.begin(); it != seen.end(); ++it)
            it.value() = it.value() > 0 ? 1 : it.value();
        EXPECT_EQ(seen, c.delays);
        EXPECT_EQ(ctl->speedTestFailReason(), c.failReason);
        EXPECT_GE(logged(c.log), 1) << DiagLog::load().toStdString();
        if (!QString(c.notLogged).isEmpty()) {
            for (const QString& line : DiagLog::load().split('\n')) {
                // Only the line that reports how many results came in is searched, since the
                // unwanted text may rightly occur elsewhere in the log.
                if (line.contains(kHandle)) {
                    EXPECT_FALSE(line.contains(c.notLogged));
                }
            }
        }
        EXPECT_FALSE(ctl->testing());
    }
    // The closed port is named as refused in the unreachable group.
    EXPECT_EQ(logged("C[trojan  127.0.0.1:"), 1);
    EXPECT_GE(logged("连不上:节点主动拒绝"), 1);
}

// The test file holds every password: owner-only while the core reads it, gone afterwards.
TEST_F(CoreRoad, TheTestFileIsPrivateAndRemoved) {
    makeCore(loopLines());
    script({});
    runTest();
    ASSERT_EQ(starts().size(), 1u);
    const QJsonObject start = starts().front();
    const QJsonArray args = start["args"].toArray();
    // Stops the test before the fixed indexes below are used on a shorter list.
    ASSERT_GE(args.size(), 3);
    EXPECT_EQ(args[0].toString(), "-urltest");
    EXPECT_EQ(args[1].toString(), "-c");
    EXPECT_TRUE(args[2].toString().endsWith("/urltest.json"));
    // The mode comes from the core's own record, because the file is already gone when runTest()
    // returns.
    EXPECT_EQ(start["configMode"].toString(), "0600");
    EXPECT_FALSE(QFile::exists(args[2].toString()));
}

// A core that never finishes is killed at 360 s on the app clock; its results stay.
TEST_F(CoreRoad, ARunPastItsCapIsKilledWithItsResultsKept) {
    makeCore(loopLines());
    // All results arrive, but neither an end line nor the end of the process follows, so only the
    // cap can finish this run.
    script({{"end", false}, {"hang", true}});
    std::optional<bool> done;
    keep(testTask(ctl.get()), &done);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->delays().size() == 3; }, 10000));
    // Gives the run a moment in which it could wrongly finish by itself, so the next check proves
    // that three results alone do not end it.
    QTest::qWait(50);
    EXPECT_FALSE(done.has_value());
    // The cap is reached by moving the fake clock, so the 360 s pass at once.
    clock.advance(VpnController::kUrlTestCapMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.has_value(); }, 5000));
    EXPECT_EQ(ctl->delays().size(), 3);
    EXPECT_EQ(logged("6 分钟还没收工,已掐掉;拿到 3 个"), 1);
}

// Failures before the core runs leave the old latencies and say why.
TEST_F(CoreRoad, NoCoreOrNoConfigurationKeepsTheOldResultsAndSaysWhy) {
    TempDir empty;
    makeCore(loopLines(), false, QString::fromStdString(empty.path().string()));
    runTest();
    const QString path = QString::fromStdString((empty.path() / HALVENOR_CORE_FILE).string());
    EXPECT_EQ(ctl->speedTestFailReason(), loc::L().vpnKernelFileMissing(path));
    EXPECT_EQ(ctl->message(), loc::L().vpnSpeedTestFailedWhy(loc::L().vpnKernelFileMissing(path)));

    ctl.reset();
    QList<ProxyNode> lines = loopLines();
    // One line with an unsupported protocol is enough to stop the whole test, although the other
    // three could be measured.
    lines << ProxyNode{"H", "hysteria2://pw@127.0.0.1:443#H"};
    makeCore(lines);
    runTest();
    const QString why = loc::L().vpnConfigError(QStringLiteral("暂不支持的协议: hysteria2"));
    EXPECT_EQ(ctl->speedTestFailReason(), why);
    EXPECT_EQ(ctl->message(), loc::L().vpnSpeedTestFailedWhy(why));
    // The record spans both halves so far, so neither the missing file nor the refused
    // configuration led to a start.
    EXPECT_TRUE(starts().empty());

    // Measured once, then the core cannot start: the results stay.
    ctl.reset();
    TempDir own;
    const QString core = QString::fromStdString((own.path() / HALVENOR_CORE_FILE).string());
    // Works on a private copy, because the permissions are changed below and the other tests share
    // the original.
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + "/" HALVENOR_CORE_FILE, core));
    makeCore(loopLines(), false, QString::fromStdString(own.path().string()));
    script({});
    runTest();
    ASSERT_EQ(ctl->delays().size(), 3);
    const QHash<QString, int> before = ctl->delays();
    // The file still exists but may no longer be executed, so the failure comes from starting the
    // core and not from the check for a missing file.
    QFile::setPermissions(core, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    runTest();
    EXPECT_EQ(ctl->delays(), before);
    // Has to be fatal, as the next line dereferences the optional.
    ASSERT_TRUE(ctl->speedTestFailReason());
    EXPECT_TRUE(ctl->message().contains(*ctl->speedTestFailReason()));
}

// A full disk takes the test file into the cache and refuses it: the core is not started on an
// empty file, the latencies shown stay, and the user is told the configuration was not written.
TEST_F(CoreRoad, AConfigurationTheDiskRefusesKeepsTheOldResultsAndSaysSo) {
    FullDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
    // Set before the controller is built, so that the app's files go to the small disk. The script
    // and the record lie in `m_dir`, which was created earlier, so filling the disk does not touch
    // them.
    ScopedEnv local(platform::env::kLocalAppDataVar, disk.path().u16string());
    makeCore(loopLines());
    script({});
    // This run has to succeed while there is still space: it supplies the old delays and the
    // single start that the checks after fill() compare with.
    runTest();
    ASSERT_EQ(ctl->delays().size(), 3);
    const QHash<QString, int> before = ctl->delays();

    disk.fill();
    runTest();
    EXPECT_EQ(starts().size(), 1u) << "no second start";
    EXPECT_EQ(ctl->delays(), before);
    EXPECT_EQ(ctl->speedTestFailReason(), loc::L().winWriteConfigFailed());
    EXPECT_EQ(ctl->message(), loc::L().vpnSpeedTestFailedWhy(loc::L().winWriteConfigFailed()));
    EXPECT_EQ(logged("测速(连接前): 测速配置写不进去 写入失败,错误码 112"), 1);
}

// The diagnosis: the handshake warning needs 5 lines or more, "OK_T" counts as passed on
// another target, and an HTTP status or a closed connection means the tunnel works.
TEST_F(CoreRoad, TheSummaryGroupsReasonsByTheirKey) {
    const quint16 closed = closedPort();
    QList<ProxyNode> ten;
    QJsonObject results;
    // Spreads the reasons as the distribution expects: the even numbers 0 to 8 give five TLS
    // failures, 1, 3, 5 and 7 give four protocol errors, and 9 gives the one timeout. The detail
    // after "|" must not form a group of its own.
    for (int i = 0; i < 10; ++i) {
        const QString tag = QStringLiteral("L%1").arg(i);
        ten << loopLine(tag, closed);
        results[tag] =
            QJsonObject{{"reason", i == 9 ? "DIAL_TIMEOUT"
                                          : (i % 2 ? "DIAL_ERR|bad key" : "TLS_HANDSHAKE_FAIL")}};
    }
    const QString kWarning = QStringLiteral("条线路都挂在【握手】这一步");
    makeCore(ten);
    script({{"results", results}});
    runTest();
    EXPECT_EQ(logged("★全部 10 " + kWarning), 1);
    EXPECT_EQ(logged("测速分布: TLS握手失败×5, 协议握手错×4, 拨号超时×1"), 1);

    ctl.reset();
    QList<ProxyNode> four = ten.mid(0, 4);
    // The script of the first run still applies, and its results cover the tags L0 to L3 used
    // here.
    makeCore(four);
    runTest();
    // The log was not cleared in between, so the one match is the warning of the first run.
    EXPECT_EQ(logged(kWarning), 1) << "four lines never warn";

    ctl.reset();
    QList<ProxyNode> mixed = {loopLine("R", closed), loopLine("S", closed), loopLine("T", closed),
                              loopLine("U", closed)};
    makeCore(mixed);
    // Cleared so that lineWith(), which returns the first match, cannot pick up a line from the
    // two earlier runs.
    DiagLog::resetForTest();
    PrefStore::instance().remove("app_diag_log");
    script({{"results", QJsonObject{{"R", QJsonObject{{"delay", 120}, {"reason", "OK_T2:备用"}}},
                                    {"S", QJsonObject{{"reason", "HTTP_403"}}},
                                    {"T", QJsonObject{{"reason", "CONN_CLOSED:eof"}}},
                                    {"U", QJsonObject{{"reason", "DIAL_REFUSED"}}}}}});
    runTest();
    const QString log = DiagLog::load();
    // Returns an empty text when no line matches, so a check that something is present then fails.
    auto lineWith = [&](const QString& head) {
        for (const QString& line : log.split('\n')) {
            if (line.contains(head)) return line;
        }
        return QString();
    };
    // "R" has a delay and a reason together: it passed, yet it is listed because it needed the
    // second target.
    const QString retried = lineWith("测速★重测/换目标才通的: ");
    EXPECT_TRUE(retried.contains("R[trojan  127.0.0.1:"));
    EXPECT_TRUE(retried.contains("第 1 个测速目标不通,靠第 2 个(备用)测通了"));
    const QString tunnel = lineWith("测速失败(★但隧道是通的,节点多半能用): ");
    EXPECT_TRUE(tunnel.contains("S[") && tunnel.contains("T[")) << tunnel.toStdString();
    const QString unreachable = lineWith("测速失败(连不上节点): ");
    // The check for "U" comes first for a reason: on a line that was not found, the two negative
    // checks alone would pass.
    EXPECT_TRUE(unreachable.contains("U[") && !unreachable.contains("S[") &&
                !unreachable.contains("T["))
        << unreachable.toStdString();
}

// Each result line counts, a tag reported twice counting twice, also in the total that an end
// line without one implies; a reason for a tag that no line has still gets its entry, as "?".
TEST_F(CoreRoad, EveryResultLineCountsAndEveryReasonIsListed) {
    makeCore(loopLines());
    // "end" is off because the scripted lines contain their own end line, one without a total. The
    // two reports for "A" and the one for "X" make 3, and the implied total is 3 as well.
    script({{"lines", QJsonArray{R"({"node":"A","delay":10})", R"({"node":"A","delay":12})",
                                 R"({"node":"X","reason":"DIAL_TIMEOUT"})", R"({"done":true})"}},
            {"end", false}});
    runTest();
    EXPECT_EQ(logged("测速(连接前): 拿到 3 个/共 3,"), 1) << DiagLog::load().toStdString();
    EXPECT_EQ(logged("测速失败(连不上节点): X[?] 连不上:节点没反应或太慢"), 1)
        << DiagLog::load().toStdString();
}

// The automatic pick takes the lowest delay, and gives way to the user's own pick.
TEST_F(CoreRoad, TheAutomaticPick) {
    const QJsonObject results{{"A", QJsonObject{{"delay", 300}}},
                              {"B", QJsonObject{{"delay", 50}}},
                              {"C", QJsonObject{{"delay", 120}}}};
    // Written before makeCore(), since with the automatic pick on the controller begins its test
    // without being asked.
    script({{"results", results}});
    makeCore(loopLines(), true);
    // Index 1 is "B", whose 50 is below the 120 of "C" and the 300 of "A". The stored selection
    // was 0, so the value can only come from the pick.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->selected() == 1; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ctl->message() == loc::L().vpnAutoPickedFastest(50, "B"); }, 5000));

    ctl.reset();
    const QString gate = QString::fromStdString((m_dir.path() / "gate").string());
    // The gate holds the core after its first result until the named file exists, which leaves the
    // test running while the user picks a line.
    script({{"results", results}, {"gate", QJsonObject{{"after", 1}, {"file", gate}}}});
    makeCore(loopLines(), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->delays().size() == 1; }, 10000));
    drive(ctl->select(2));
    // Opening for writing creates the file, and that lets the core go on.
    QFile(gate).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ctl->testing(); }, 10000));
    // A late pick would still need the event loop, so it gets time to show itself before the
    // selection is checked.
    QTest::qWait(50);
    EXPECT_EQ(ctl->selected(), 2);
    EXPECT_NE(ctl->message(), loc::L().vpnAutoPickedFastest(50, "B"));
}

// A tunnel still starting counts as connected: the pick neither begins nor, when the runner
// starts answering "connecting" during its test, switches the starting tunnel.
TEST_F(CoreRoad, TheAutomaticPickLeavesATunnelThatIsStarting) {
    const QJsonObject results{{"A", QJsonObject{{"delay", 300}}},
                              {"B", QJsonObject{{"delay", 50}}},
                              {"C", QJsonObject{{"delay", 120}}}};
    const QString gate = QString::fromStdString((m_dir.path() / "gate").string());
    script({{"results", results}, {"gate", QJsonObject{{"after", 1}, {"file", gate}}}});
    makeCore(loopLines(), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->delays().size() == 1; }, 10000));
    // From here the runner reports a starting tunnel, and advancing the clock makes the controller
    // ask for the status. The gate keeps the latency test unfinished until that answer has
    // arrived.
    always("status", "connecting");
    clock.advance(1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->status() == "connecting"; }, 5000));
    QFile(gate).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ctl->testing(); }, 10000));
    QTest::qWait(50);
    EXPECT_EQ(ctl->selected(), 0);
    // Checked besides the selection, because a switch would reach the runner as a call of its own.
    EXPECT_EQ(count("switchNode"), 0u);
    EXPECT_NE(ctl->message(), loc::L().vpnAutoPickedFastest(50, "B"));

    ctl.reset();
    script({{"results", results}});
    // The automatic pick is off here, so start() begins no test and the tunnel can be seen as
    // connecting before the pick is requested directly.
    makeCore(loopLines());
    // The record still contains the start from the first half, so the check compares with this
    // number and not with zero.
    const size_t runs = starts().size();
    clock.advance(1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->status() == "connecting"; }, 5000));
    ctl->setAutoFastest(true);
    drive(ctl->autoSelectFastest());
    EXPECT_EQ(starts().size(), runs) << "no latency test for the pick";
    EXPECT_NE(ctl->message(), loc::L().vpnAutoPickTesting());
    EXPECT_EQ(ctl->selected(), 0);
}

// A subscription update that moves a tag to another server mid-test voids the later results.
TEST_F(CoreRoad, ATagMovedMidTestDiscardsLaterResults) {
    HttpFixture sub;
    // The list is kept because the update must repeat the links of "A" and "C" exactly; only "B"
    // may change its server.
    QList<ProxyNode> lines = loopLines();
    const QString gate = QString::fromStdString((m_dir.path() / "gate").string());
    // Stops the core after the first result, so the update falls between the delay of "A" and
    // those of the other two.
    script({{"gate", QJsonObject{{"after", 1}, {"file", gate}}}});
    makeCore(lines);
    std::optional<bool> done;
    keep(testTask(ctl.get()), &done);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->delays().size() == 1; }, 10000));
    // "B" now names the closed port's server.
    QStringList moved = {lines[0].link, loopLine("B", closedPort()).link, lines[2].link};
    sub.setHandler([&](const FixtureRequest&) {
        FixtureResponse r;
        r.body = moved.join('\n').toUtf8();
        return r;
    });
    // The app clock stands still: the download is not capped however slow the machine is.
    finish(ctl->updateSubscription(sub.baseUrl() + "/sub"));
    ASSERT_EQ(ctl->nodes().size(), 3);
    // Makes sure that the update took effect, as otherwise the discarded results would prove
    // nothing.
    ASSERT_EQ(ctl->nodes()[1].link, moved[1]);
    const QHash<QString, int> after = ctl->delays();
    EXPECT_EQ(after.keys(), QList<QString>{"A"}) << "A stays on its server";
    // The remaining results arrive now. Even the one for "C", whose link did not change, is
    // dropped, because the whole round is void and not only the moved tag.
    QFile(gate).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.has_value(); }, 10000));
    EXPECT_EQ(ctl->delays(), after);
    EXPECT_GE(logged("测速: 这一轮结果作废 —— 期间线路换过了"), 1);
}

// Without lines a test only says so: no core runs, and the automatic pick stays away.
TEST_F(CoreRoad, WithoutLinesATestOnlySaysSo) {
    makeCore({}, true);
    // makeCore() does not wait for anything when the list is empty, so the end of loading is
    // awaited here before the absence of a pick is judged.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ctl->loadNodesInFlight(); }, 5000));
    EXPECT_NE(ctl->message(), loc::L().vpnAutoPickTesting());
    EXPECT_EQ(ctl->speedTestBlockedReason(), loc::L().vpnSpeedTestNoNodesHint());
    script({});
    runTest();
    EXPECT_EQ(ctl->message(), loc::L().vpnNoNodesYet());
    EXPECT_EQ(ctl->msgKind(), MsgKind::other);
    EXPECT_FALSE(ctl->testing());
    EXPECT_TRUE(starts().empty());
}

// The texts the log gives a reason: the long one of a whole reason (its details after "|" in
// brackets) and the short one of a distribution key.
TEST(LatencyReasons, LongAndShortTexts) {
    // The key ends at the first "|", and later bars turn into spaces: "DIAL_ERR|bad key|aes" ends
    // in "[bad key aes]". For "OK_T3: name " the digit gives the target and the trimmed name goes
    // into brackets, which vanish when the name is empty. A prefix without its number, such as
    // "HTTP_" or "OK_Tx", and an unknown key come back unchanged, but details are still added in
    // brackets.
    const struct {
        const char* reason;
        const char* text;
    } longTexts[] = {
        {"DIAL_TIMEOUT", "连不上:节点没反应或太慢"},
        {"DIAL_REFUSED", "连不上:节点主动拒绝(端口没开/服务挂了)"},
        {"DIAL_UNREACHABLE", "连不上:网络不可达"},
        {"DIAL_ERR", "连不上:协议握手出错(密码或加密方式可能不对)"},
        {"TLS_HANDSHAKE_FAIL",
         "隧道通了,但节点那端连不上测速目标(谷歌)—— 中国大陆入口/中转节点常见,节点本身多半能用"},
        {"HTTP_NON_2XX", "隧道通了,但测速目标被拦截/劫持了"},
        {"READ_TIMEOUT_EOF", "隧道通了,但测速目标没回应(被静默丢弃)"},
        {"READ_TIMEOUT", "隧道通了,但等到超时也没回应 —— 目标真的够不着"},
        {"CONN_CLOSED",
         "隧道通了,但连接【当场被对端关掉】(不是超时!常见于服务器按 IP 限连,和节点好坏无关)"},
        {"WRITE_ERR", "刚连上就断了"},
        {"OK_RETRY", "★第一次失败,原样重测就通了 —— 是瞬时问题,不是节点不通"},
        {"HTTP_403", "隧道通了,但目标回了 HTTP 403(正常该是 204) —— 多半被劫持或被门户页拦了"},
        {"OK_T2", "第 1 个测速目标不通,靠第 2 个测通了"},
        {"OK_T3: 备用目标 ", "第 1 个测速目标不通,靠第 3 个(备用目标)测通了"},
        {"OK_T3:", "第 1 个测速目标不通,靠第 3 个测通了"},
        {"DIAL_ERR|bad key|aes", "连不上:协议握手出错(密码或加密方式可能不对) [bad key aes]"},
        {"OK_T2:备用|retry", "第 1 个测速目标不通,靠第 2 个(备用)测通了 [retry]"},
        {"DIAL_RESET", "DIAL_RESET"},  // known to the short texts only
        {"HTTP_", "HTTP_"},
        {"OK_Tx", "OK_Tx"},
        {"SOMETHING_NEW|x", "SOMETHING_NEW [x]"},
    };
    for (const auto& c : longTexts)
        EXPECT_EQ(VpnController::whyText(c.reason), QString::fromUtf8(c.text)) << c.reason;

    // Several keys may share one text, as the two read timeouts do, and details after "|" are
    // ignored. A key without a short text is returned as it is, even one that has a long text,
    // such as "DIAL_UNREACHABLE".
    const struct {
        const char* key;
        const char* text;
    } shortTexts[] = {
        {"OK_RETRY", "重测才通"},           {"OK_T2", "换目标才通"},
        {"CONN_CLOSED", "被对端掐断"},      {"READ_TIMEOUT", "目标无回应"},
        {"READ_TIMEOUT_EOF", "目标无回应"}, {"TLS_HANDSHAKE_FAIL", "TLS握手失败"},
        {"DIAL_TIMEOUT", "拨号超时"},       {"DIAL_REFUSED", "节点拒绝"},
        {"DIAL_RESET", "拨号被掐断"},       {"DIAL_ERR", "协议握手错"},
        {"DIAL_ERR|bad key", "协议握手错"}, {"DIAL_UNREACHABLE", "DIAL_UNREACHABLE"},
        {"HTTP_403", "HTTP_403"},           {"WRITE_ERR", "WRITE_ERR"},
    };
    for (const auto& c : shortTexts)
        EXPECT_EQ(VpnController::whyShort(c.key), QString::fromUtf8(c.text)) << c.key;
}

// How the log describes a failing line: its server, and for "ss://" lines the cipher, read from
// plain or URL-safe Base64 user parts.
TEST(LatencyReasons, LineDescriptions) {
    const struct {
        const char* link;
        const char* server;
        const char* method;
    } cases[] = {
        {"trojan://pw@hk.example:443?sni=hk.example#香港", "hk.example:443", ""},
        {"ss://YWVzLTI1Ni1nY206cGFzcw@sg.example:8388#SG", "sg.example:8388", "aes-256-gcm"},
        {"ss://chacha20-ietf-poly1305:pw@jp.example:8388", "jp.example:8388",
         "chacha20-ietf-poly1305"},
        // "aes-128-gcm:xx>?~" in URL-safe Base64 without its padding
        {"ss://YWVzLTEyOC1nY206eHg-P34@us.example:443", "us.example:443", "aes-128-gcm"},
        {"ss://!!!@tw.example:443", "tw.example:443", ""},
        {"vless://id@relay@de.example:443?type=ws", "de.example:443", ""},
        {"trojan://#only-a-name", "?", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VpnController::serverOf(QString::fromUtf8(c.link)), c.server) << c.link;
        EXPECT_EQ(VpnController::methodOf(QString::fromUtf8(c.link)), c.method) << c.link;
    }
}

}  // namespace
}  // namespace vpn_test
