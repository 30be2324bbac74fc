/*
 * Exercises the app's start, from the stored language and brand configuration to the mounted root
 * view, and the hooks that bring toolkit messages and escaped task failures into the diagnostic
 * log. The start tests run a real engine in process and answer the runner's end of the
 * "bridge/vpn" channel themselves. A start runs as a task whose result lands in `mounted`, while
 * its delays follow a fake clock. A test therefore waits until the start has reached the step in
 * question before it advances the clock. Log, network, licence and language state is global, so
 * the fixtures reset it.
 */
#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <fstream>

#include "app/app_main.h"
#include "app/async/async.h"
#include "app/diag/diag_log.h"
#include "app/licenses.h"
#include "app/net/net_client.h"
#include "app/prefs/store.h"
#include "app/root_gate.h"
#include "app/services/vpn_bridge.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/glass_route.h"
#include "app/ui/window_chrome.h"
#include "app/zumo_app.h"
#include "engine/engine.h"
#include "fixtures/http_fixture.h"
#include "runner/shell/qt_task_runner.h"
#include "support/await_task.h"
#include "support/event_wait.h"
#include "support/fake_clock.h"
#include "support/scoped_env.h"
#include "support/scoped_prefs.h"
#include "support/temp_dir.h"

using namespace runner;

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodResult;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

// The diagnostic lines without their time stamps.
QStringList logLines() {
    QStringList lines;
    const QString ring = DiagLog::load();
    for (const QString& line : ring.split('\n')) {
        // The cut is made at the first "] ", so brackets later in a message survive: "[x] a [b] c"
        // becomes "a [b] c". A line without that mark is kept whole.
        const int cut = line.indexOf(QStringLiteral("] "));
        lines << (cut >= 0 ? line.mid(cut + 2) : line);
    }
    return lines;
}

QStringList linesStartingWith(const QString& prefix) {
    QStringList found;
    for (const QString& line : logLines()) {
        if (line.startsWith(prefix)) found << line;
    }
    return found;
}

class StartTest : public testing::Test {
  protected:
    void SetUp() override {
        DiagLog::resetForTest();
        DiagLogFile::resetForTest();
        net_client::resetForTest();
        LicenseRegistry::resetForTest();
        loc::localeNotifier().set(std::nullopt);
        PrefStore::setProblemLog(nullptr);
        // The handler has to be in place before the bridge is attached below, so that no call
        // finds the runner's end without one.
        runnerSide.SetMethodCallHandler(
            [this](const MethodCall& call, std::unique_ptr<MethodResult> r) {
                // Recorded before the answer is chosen, so calls that end as not implemented are
                // listed too.
                calls.push_back(call.method_name());
                // The test is whether `version` holds a value, not whether that value is empty: ""
                // still gives a success answer with an empty name. versionFails counts only when
                // `version` holds none, and every other method falls through to not implemented.
                if (call.method_name() == "appVersion" && version) {
                    r->Success(EncodableMap{{"name", *version}, {"code", int32_t{7}}});
                } else if (call.method_name() == "appVersion" && versionFails) {
                    r->Error("boom", "no version");
                } else {
                    r->NotImplemented();
                }
            });
        VpnBridge::attach(&appSide);
    }
    void TearDown() override {
        // The bridge was given a pointer to a member of this fixture, so it is detached before the
        // members are destroyed.
        VpnBridge::attach(nullptr);
        DiagLogFile::resetForTest();
        loc::localeNotifier().set(std::nullopt);
    }

    void writeAsset(const QString& text) {
        std::filesystem::create_directories(dir.path() / "assets");
        // The stream is a temporary and closes at the end of the statement, so the text is on disk
        // when this returns. Call it before begin(), which reads the asset.
        std::ofstream(dir.path() / "assets" / "brand_config.json", std::ios::binary)
            << text.toStdString();
    }

    // `load` is left as it is by default; tests that need control over the configuration's timing
    // replace it.
    app_main::StartOptions options() {
        app_main::StartOptions o;
        o.assets = &assets;
        o.contentArea = &contentArea;
        return o;
    }

    // Starts the sequence; the result arrives in `mounted` once it has ended.
    void begin(app_main::StartOptions o) { keep(app_main::start(std::move(o)), &mounted); }
    ZumoApp* finish() {
        // Real time, not the fake clock, bounds this wait. A start that never ends and one that
        // mounts nothing both return nullptr; the failed expectation is what tells them apart.
        EXPECT_TRUE(QTest::qWaitFor([&] { return mounted.has_value(); }, 10000));
        return mounted.value_or(nullptr);
    }

    // Used between cases that share a fixture: a version line left by the previous case could
    // otherwise satisfy the next one's check.
    void freshLog() {
        DiagLogFile::resetForTest();
        QFile::remove(
            QString::fromStdU16String((logDir.path() / "Halvenor/logs/app.log").u16string()));
    }

    QString logFileText() {
        // Lines may still be waiting to be written, so they are flushed before the file is read.
        DiagLogFile::flush();
        QFile file(
            QString::fromStdU16String((logDir.path() / "Halvenor/logs/app.log").u16string()));
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }

    // Declaration order matters from here on, because members are destroyed in reverse. The
    // installed clock refers to `clock`, the log variable to `logDir`, the assets to `dir` and
    // both channels to the messengers of `host`, so each comes after what it uses.
    FakeClock clock;
    ScopedFakeClock installed{clock};
    ScopedPrefs prefs;
    TempDir logDir;
    ScopedEnv logsOn{u"HALVENOR_TEST", std::nullopt};
    ScopedEnv logBase{platform::env::kLocalAppDataVar, logDir.u16()};
    TempDir dir;
    engine::DirectoryAssetBundle assets{dir.path()};
    engine::Engine host{engine::Project{}, std::make_shared<QtTaskRunner>(),
                        std::make_unique<engine::DirectoryAssetBundle>("")};
    // Two ends of one channel: a call made on appSide through the app's messenger arrives at the
    // handler set on runnerSide, and the names of both must match.
    engine::MethodChannel runnerSide{host.GetRegistrarForPlugin("test").messenger(), "bridge/vpn"};
    engine::MethodChannel appSide{&host.app_messenger(), "bridge/vpn"};
    std::optional<std::string> version = "2.3.0";
    bool versionFails = false;
    std::vector<std::string> calls;
    QWidget contentArea;
    // Empty while the start is still running; holding nullptr once it has ended without mounting a
    // view.
    std::optional<ZumoApp*> mounted;
};

TEST_F(StartTest, RunsInOrderAndMountsTheRootView) {
    writeAsset(R"({"appName": "Brand", "speedTestMode": "fastest",
                   "speedTestUrl": ["https://a.example/t", "https://b.example/t", "https://c.example/t"]})");
    begin(options());
    ZumoApp* app = finish();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->parent(), &contentArea);
    EXPECT_EQ(app->titleBar()->title(), "Brand");
    EXPECT_EQ(app->config().appName, "Brand");
    EXPECT_EQ(net_client::kClientUserAgent, "ulvan/halvenor/2.3.0");
    // The space after the number is part of the match, so a longer version such as 2.3.01 would
    // not pass.
    EXPECT_TRUE(logFileText().contains("版本=2.3.0 "));
    ASSERT_EQ(LicenseRegistry::entries().size(), 1u);
    EXPECT_EQ(LicenseRegistry::entries()[0].packages, QStringList{"flag-icons"});

    // The latency-test hand-overs do not hold up the start; the runner answers neither.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return linesStartingWith("测速").size() == 2; }, kEventWaitMs));
    QStringList lines = logLines();
    // The home route's connection controller logs its rule sets, and the home screen its clock
    // check and its tray pushes (no tray channel here), on their own.
    lines.removeIf([](const QString& l) {
        return l.startsWith("配置") || l.startsWith("分流数据") || l.startsWith("时钟") ||
               l.startsWith("托盘");
    });
    // With the independent lines removed, the order is exact. The last two lines are warnings
    // because the handler implements neither latency-test method, and the 3 is the number of
    // addresses in the asset above.
    EXPECT_THAT(lines,
                ElementsAre("App 启动", "机型分档: high((未初始化))",
                            "测速方式: ⚠️ 原生层没接这个方法,线上配的 fastest "
                            "没生效,用内核默认",
                            "测速地址: ⚠️ 原生层没接这个方法,线上配的 3 "
                            "条没生效,用内核默认"));
    EXPECT_THAT(calls, testing::Contains("setUrlTestTargets"));
}

// What the store met while it loaded, before there was a log, is logged as the log starts.
TEST_F(StartTest, TheStoresLoadingProblemsFollowTheStartLine) {
    // The loaded store is dropped first, so that reopen() has to read the damaged file. The inner
    // block closes that file, which puts its text on disk before the reopening.
    PrefStore::replaceInstance(nullptr);
    {
        QFile damaged(prefs.file());
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The value's closing quote and the closing brace are missing, so this does not parse as
        // JSON.
        damaged.write(R"({"pref_locale": "ja)");
    }
    prefs.reopen();
    begin(options());
    ASSERT_NE(finish(), nullptr);
    const QStringList lines = logLines();
    const qsizetype started = lines.indexOf("App 启动");
    ASSERT_GE(started, 0) << DiagLog::load().toStdString();
    // value() gives an empty string when no line follows, so a missing report fails the match
    // instead of reading past the end.
    EXPECT_THAT(lines.value(started + 1).toStdString(), testing::StartsWith("偏好设置: 文件损坏("));
}

TEST_F(StartTest, WithoutAVersionNameTheVersionStaysUnknown) {
    // Three different answers from the runner must lead to one result: a user agent without a
    // version suffix and the placeholder text in the log.
    struct Case {
        const char* what;
        std::optional<std::string> name;
        bool fails;
    } cases[] = {{"empty name", "", false},
                 {"error answer", std::nullopt, true},
                 {"not implemented", std::nullopt, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshLog();
        // Without this, finish() would return the previous case's app at once.
        mounted.reset();
        version = c.name;
        versionFails = c.fails;
        begin(options());
        ASSERT_NE(finish(), nullptr);
        EXPECT_EQ(net_client::kClientUserAgent, "ulvan/halvenor");
        EXPECT_EQ(net_client::appVersionName, "");
        EXPECT_TRUE(logFileText().contains("版本=(版本还没算出来) "));
    }
}

TEST_F(StartTest, ARemoteSourceSlowerThanItsRaceLeavesTheAssetConfiguration) {
    HttpFixture slow;
    FixtureResponse later;
    // The server takes the request and never answers it, so the fake clock alone can end the race.
    later.fault = FixtureResponse::Fault::hang;
    slow.respond(later);
    writeAsset(QString(R"({"appName": "Asset", "configUrl": "%1/c"})").arg(slow.baseUrl()));
    begin(options());
    ASSERT_TRUE(QTest::qWaitFor([&] { return slow.requests().size() == 1; }, kEventWaitMs));
    // The request has arrived by now, so the race is running. Five seconds end it inside the load,
    // well before the ten-second limit on the whole load, which is why no timeout line is expected
    // below.
    clock.advance(5000);
    ZumoApp* app = finish();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->config().appName, "Asset");
    EXPECT_THAT(linesStartingWith("配置加载超时"), IsEmpty());
}

// Twelve seconds lie two past the limit on loading, so this answer arrives after the start has
// gone on without it.
QCoro::Task<BrandConfig> slowLoad() {
    co_await delay(12000);
    BrandConfig late;
    late.appName = QStringLiteral("Late");
    co_return late;
}

TEST_F(StartTest, ALoadOverTenSecondsStartsWithTheAssetAlone) {
    writeAsset(R"({"appName": "Asset"})");
    auto o = options();
    bool started = false;
    // The flag tells the test that the start has called the loader; advancing the clock earlier
    // could miss the delays it is meant to run out.
    o.load = [&started] {
        started = true;
        return slowLoad();
    };
    begin(o);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, kEventWaitMs));
    // 9999 ms leave the limit one short, and the short real wait gives a start that ends too early
    // the chance to show itself. The next 1 ms reaches 10000.
    clock.advance(9999);
    QTest::qWait(20);
    EXPECT_FALSE(mounted.has_value());
    clock.advance(1);
    ZumoApp* app = finish();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->config().appName, "Asset");
    EXPECT_THAT(linesStartingWith("配置加载超时"),
                ElementsAre("配置加载超时(10s),先用【内置】配置启动"));

    // The late answer changes nothing.
    clock.advance(2000);
    QTest::qWait(20);
    EXPECT_EQ(contentArea.findChildren<ZumoApp*>().size(), 1);
    EXPECT_EQ(app->config().appName, "Asset");
}

// Three seconds are within the limit, so this configuration is the one the root view gets.
QCoro::Task<BrandConfig> remoteAfterThreeSeconds() {
    co_await delay(3000);
    BrandConfig remote;
    remote.appName = QStringLiteral("Remote");
    co_return remote;
}

// The frameless window has the app's title bar and buttons from its first frame, so it can be
// moved and closed while the configuration is on its way; the root view then takes its place.
TEST_F(StartTest, TheWindowChromeShowsWhileTheConfigurationLoads) {
    writeAsset(R"({"appName": "Asset"})");
    auto o = options();
    bool started = false;
    o.load = [&started] {
        started = true;
        return remoteAfterThreeSeconds();
    };
    begin(o);
    // Before the start has waited for anything: the runner shows the window on its next turn.
    QList<WindowTitleBar*> bars = contentArea.findChildren<WindowTitleBar*>();
    // No event has been processed since begin(), so this bar was built synchronously. Its title
    // comes from the asset, as the load has not answered yet.
    ASSERT_EQ(bars.size(), 1);
    EXPECT_EQ(bars[0]->title(), "Asset");
    for (const char* name : {"minimize", "maximize", "close"}) {
        EXPECT_NE(contentArea.findChild<QAbstractButton*>(QStringLiteral("windowButton:") + name),
                  nullptr)
            << name;
    }
    EXPECT_EQ(contentArea.findChild<ZumoApp*>(), nullptr);

    ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, kEventWaitMs));
    EXPECT_EQ(contentArea.findChildren<WindowTitleBar*>().size(), 1);
    clock.advance(3000);
    ZumoApp* app = finish();
    ASSERT_NE(app, nullptr);
    bars = contentArea.findChildren<WindowTitleBar*>();
    ASSERT_EQ(bars.size(), 1) << "the start frame is gone with the root view's arrival";
    // The search covers all descendants, so a start frame left behind would make two bars.
    // Comparing pointers shows that the one remaining belongs to the root view.
    EXPECT_EQ(bars[0], app->titleBar());
    EXPECT_EQ(app->titleBar()->title(), "Remote");
}

TEST_F(StartTest, NoLatencyTestSettingsMeanNoHandOver) {
    writeAsset(R"({"appName": "Asset"})");
    begin(options());
    ASSERT_NE(finish(), nullptr);
    // An absence can be checked only after late calls have had time to arrive. The appVersion call
    // below shows that calls are being recorded at all.
    QTest::qWait(20);
    EXPECT_THAT(calls, testing::Contains("appVersion"));
    EXPECT_THAT(calls, testing::Not(testing::Contains(testing::StartsWith("setUrlTest"))));
    EXPECT_THAT(linesStartingWith("测速"), IsEmpty());
}

TEST_F(StartTest, TheStoredLanguageIsTakenWhenItIsSupported) {
    struct Case {
        // An empty or unsupported tag leaves no chosen language, while "zh-Hant" is split into
        // language and script.
        QString stored;
        std::optional<loc::Locale> expected;
    } cases[] = {{"", std::nullopt},
                 {"tlh", std::nullopt},
                 {"ja", loc::Locale{"ja", "", ""}},
                 {"zh-Hant", loc::Locale{"zh", "Hant", ""}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        mounted.reset();
        Store::setLocale(c.stored);
        // A different language is set beforehand, so the cases that expect none prove that the
        // start clears the value rather than leaving it alone.
        loc::localeNotifier().set(loc::Locale{"ru", "", ""});
        begin(options());
        ASSERT_NE(finish(), nullptr);
        EXPECT_EQ(loc::localeNotifier().value(), c.expected);
    }
}

TEST_F(StartTest, AContentAreaGoneBeforeTheEndMountsNothing) {
    auto o = options();
    // Allocated on its own because the test deletes it in the middle of the start, which the
    // fixture's member would not allow.
    auto* area = new QWidget;
    o.contentArea = area;
    bool started = false;
    o.load = [&started] {
        started = true;
        return slowLoad();
    };
    begin(o);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, kEventWaitMs));
    delete area;
    // This passes both the ten-second limit and the loader's own delay, so the start runs to its
    // end with the area already gone.
    clock.advance(12000);
    EXPECT_EQ(finish(), nullptr);
}

// A widget that counts the language changes it is told about.
class LanguageProbe : public QWidget {
  public:
    using QWidget::QWidget;
    int changes = 0;

  protected:
    void changeEvent(QEvent* event) override {
        // The event is counted and still handed to the base class, so the widget behaves as usual.
        if (event->type() == QEvent::LanguageChange) ++changes;
        QWidget::changeEvent(event);
    }
};

TEST_F(StartTest, ALanguageChangeRetranslatesWithoutRebuilding) {
    Store::setLocale("de");
    begin(options());
    ZumoApp* app = finish();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(loc::L().language(), LocLang::de);
    // Events still queued from the start are delivered before the probe exists, so its count
    // covers the change below alone.
    QCoreApplication::sendPostedEvents();
    auto* probe = new LanguageProbe(app->rootGate());
    QWidget* home = app->rootGate();

    loc::choose(loc::Locale{"en", "", ""});
    EXPECT_EQ(loc::L().language(), LocLang::en);
    EXPECT_TRUE(QTest::qWaitFor([&] { return probe->changes == 1; }, kEventWaitMs));
    // The same pointer means the gate was kept. Rebuilding it would also have destroyed the probe,
    // which is its child.
    EXPECT_EQ(app->rootGate(), home);
    EXPECT_EQ(Store::getLocale(), "en");
}

TEST(ZumoAppLayout, DialogsCoverTheRoutesButNotTheTitleBar) {
    ZumoApp app(BrandConfig::fallback());
    app.resize(640, 480);
    app.show();
    auto route = glass::pushGlassDialog(app.rootGate(), [](glass::DialogRoute&) -> QWidget* {
        return new glass::GlassDialog(QStringLiteral("t"), glass::GlassDialog::text("b"));
    });
    ASSERT_TRUE(route->isActive());
    QWidget* barrier = route->barrier();
    ASSERT_NE(barrier, nullptr);
    EXPECT_EQ(barrier->parentWidget(), app.navigator());
    // The barrier is a child of the navigator, so filling it means matching its rect in the
    // navigator's own coordinates. The geometry may settle on a later event, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return barrier->geometry() == app.navigator()->rect(); },
                                kEventWaitMs));
    // The navigator starts right below the title bar, so a barrier confined to it leaves the
    // window buttons reachable.
    EXPECT_EQ(app.navigator()->mapTo(&app, QPoint(0, 0)).y(), WindowTitleBar::kHeight);
    route->remove();
}

class ErrorHookTest : public testing::Test {
  protected:
    static void capture(QtMsgType, const QMessageLogContext&, const QString& text) {
        passedOn << text;
    }

    void SetUp() override {
        DiagLog::resetForTest();
        passedOn.clear();
        // The capturing handler goes in first, so that the app's hook finds it as the previous
        // handler and passes messages on to it. TearDown takes them off in the reverse order.
        previous = qInstallMessageHandler(capture);
        app_main::installErrorHooks();
    }
    void TearDown() override {
        app_main::removeErrorHooksForTest();
        qInstallMessageHandler(previous);
    }

    // Qt takes a plain function as its handler, which has no fixture to refer to, so the list is
    // static and SetUp clears it.
    static inline QStringList passedOn;
    QtMessageHandler previous = nullptr;
};

QCoro::Task<> failing() {
    // Suspending first makes the exception escape when the task is resumed, after spawn() has
    // returned, rather than during the call.
    co_await delay(0);
    throw std::runtime_error("socket closed");
}

TEST_F(ErrorHookTest, ToolkitErrorsAndEscapedFailuresReachTheLog) {
    FakeClock clock;
    ScopedFakeClock installed{clock};
    qWarning("paint device gone");
    qDebug("chatter");
    EXPECT_THAT(logLines(), testing::Contains("Qt warning: paint device gone"));
    EXPECT_FALSE(logLines().join("\n").contains("chatter"));
    // The debug message is kept out of the log but still passed on, so the hook filters what it
    // logs and not what the next handler sees.
    EXPECT_THAT(passedOn, ElementsAre("paint device gone", "chatter"))
        << "the old handler still runs";

    spawn(failing());
    // Advancing by zero releases the delay(0) in failing(), and the throw follows.
    clock.advance(0);
    EXPECT_THAT(logLines(), testing::Contains("未捕获错误: socket closed"));
}

TEST_F(ErrorHookTest, ToolkitWarningsAreMaskedBeforeTheyAreLogged) {
    FakeClock clock;
    ScopedFakeClock installed{clock};
    qWarning(
        "Unable to detect a web browser to launch "
        "'http://panel.example.com/pay/2024121612345678?sign=0123456789abcdef'");
    qWarning("Unable to launch 'alipays://platformapi/startapp?saId=10000007&orderNo=123456789'");
    // Long values keep their first and last two characters: 2024121612345678 becomes 20***78. The
    // host keeps just its last label, while the path and parameter name stay readable. The payment
    // link further down is replaced whole, together with the quote that closed it.
    EXPECT_THAT(logLines(),
                testing::Contains("Qt warning: Unable to detect a web browser to launch "
                                  "'http://***.com/pay/20***78?sign=01***ef'"));
    EXPECT_THAT(
        logLines(),
        testing::Contains(QString::fromUtf8("Qt warning: Unable to launch '<支付链接已隐去>")));
    // The toolkit's own print of them, passed on to the handler before ours, is masked too.
    EXPECT_THAT(passedOn, ElementsAre("Unable to detect a web browser to launch "
                                      "'http://***.com/pay/20***78?sign=01***ef'",
                                      QString::fromUtf8("Unable to launch '<支付链接已隐去>")));
}

}  // namespace
