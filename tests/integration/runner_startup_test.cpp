#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <QFile>

#include <unistd.h>

#include "runner/bridge/local_commands.h"
#include "runner/shell/runner_shell.h"
#include "support/closed_port.h"
#include "support/data_folder.h"
#include "support/event_wait.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/window_road.h"

using namespace runner;

namespace {

// What the app wrote through Qt's messages (its diagnostic lines among them).
QStringList g_messages;
QtMessageHandler g_previousHandler = nullptr;

void keepMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    g_messages << text;
    if (g_previousHandler) g_previousHandler(type, context, text);
}

bool said(const QString& text) {
    return std::any_of(g_messages.begin(), g_messages.end(),
                       [&](const QString& line) { return line.contains(text); });
}

bool mapped(const char* library) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

// The real runner shell with the real app library from the build's data folder.
TEST(RunnerStartup, TheAppMountsItsRootViewInTheWindow) {
    RunnerShell shell({HALVENOR_TEST_DATA_DIR, {}, false});
    QString error;
    ASSERT_TRUE(shell.Start(&error)) << error.toStdString();
    EXPECT_FALSE(shell.window()->isVisible()) << "shown only once the app has drawn";
    EXPECT_TRUE(QTest::qWaitFor([&] { return shell.window()->isVisible(); }, kEventWaitMs));
    EXPECT_TRUE(shell.window()->windowFlags().testFlag(Qt::FramelessWindowHint));
    // The frameless window can be moved and closed from its first frame on, before the app's
    // configuration has arrived.
    EXPECT_NE(shell.window()->findChild<QAbstractButton*>("windowButton:close"), nullptr);
    EXPECT_NE(shell.window()->findChild<QLabel*>("windowTitle"), nullptr);

    // The app asked the runner for its version, read its brand configuration and mounted the
    // root view with the brand's title above the home route.
    QWidget* root = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (root = shell.window()->findChild<QWidget*>("zumoApp")); }, 10000));
    ASSERT_NE(root, nullptr);
    auto* title = root->findChild<QLabel*>("windowTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_FALSE(title->text().isEmpty());
    EXPECT_NE(root->findChild<QWidget*>("rootGate"), nullptr);
    // The native title stays the runner's: a second start finds the window by it.
    EXPECT_EQ(shell.window()->windowTitle(), QString::fromUtf8(MainWindow::kTitle));
}

// Manual mode: the home route's controller hands both rule sets to the runner, which keeps them in
// its own folder, and configurations name that folder.
TEST(RunnerStartup, TheControllerWritesTheRuleSetsIntoTheRunnersFolder) {
    RunnerShell shell({HALVENOR_TEST_DATA_DIR, {}, false});
    ASSERT_TRUE(shell.Start());
    const QString folder = QString::fromStdU16String(bridge::RuleSetDir());
    QObject* controller = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            controller = shell.window()->findChild<QObject*>("vpnController");
            return controller && controller->property("ruleSetDir").toString() == folder;
        },
        10000));
    for (const char* name : {"geoip-cn.txt", "geosite-cn.txt"}) {
        QFile written(folder + "/" + name);
        QFile asset(QStringLiteral(HALVENOR_TEST_DATA_DIR "/assets/rulesets/") + name);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << name;
        ASSERT_TRUE(asset.open(QIODevice::ReadOnly)) << name;
        EXPECT_EQ(written.readAll(), asset.readAll()) << name;
    }
}

TEST(RunnerStartup, StartsHiddenWhenAsked) {
    RunnerShell shell({HALVENOR_TEST_DATA_DIR, {"--tray"}, true});
    ASSERT_TRUE(shell.Start());
    QTest::qWait(50);
    EXPECT_FALSE(shell.window()->isVisible());
}

// A hidden start whose tray icon could not be made is shown after all.
TEST(RunnerStartup, AHiddenStartWithoutATrayIconIsShown) {
    RunnerShell shell({HALVENOR_TEST_DATA_DIR, {"--tray"}, true});
    shell.PrepareWindow(true, {});
    shell.ShowWindowAtStart();
    ASSERT_TRUE(shell.CreateMainWindow());
    EXPECT_TRUE(QTest::qWaitFor([&] { return shell.window()->isVisible(); }, kEventWaitMs));
}

// The app's caption buttons drive the real window through bridge/window.
TEST(RunnerStartup, TheCaptionButtonsDriveTheWindow) {
    RunnerShell shell({HALVENOR_TEST_DATA_DIR, {}, false});
    ASSERT_TRUE(shell.Start());
    MainWindow* window = shell.window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, kEventWaitMs));
    auto button = [&](const char* name) {
        return window->findChild<QAbstractButton*>(QStringLiteral("windowButton:") + name);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return button("maximize") != nullptr; }, 10000));

    QTest::mouseClick(button("maximize"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }, kEventWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return button("restore") != nullptr; }, kEventWaitMs))
        << "the app heard of it";
    QTest::mouseClick(button("restore"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isMaximized() && button("maximize"); },
                                kEventWaitMs));

    QTest::mouseClick(button("minimize"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isMinimized(); }, kEventWaitMs));
    window->ShowFromOutside();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isMinimized(); }, kEventWaitMs));
    EXPECT_FALSE(window->isMaximized());

    // A second start or the tray brings a window back as it was before the minimise (as
    // SW_RESTORE does), maximised included.
    QTest::mouseClick(button("maximize"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }, kEventWaitMs));
    QTest::mouseClick(button("minimize"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMinimized(); }, kEventWaitMs));
    window->ShowFromOutside();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isMinimized(); }, kEventWaitMs));
    EXPECT_TRUE(window->isMaximized());
    QTest::mouseClick(button("restore"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isMaximized(); }, kEventWaitMs));

    // No tray icon exists, so closing quits in order: the window goes at once.
    QTest::mouseClick(button("close"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, kEventWaitMs));
}

// Two real processes: this one runs hidden in the tray, a second start of the program asks it to
// show itself and leaves at once.
TEST(RunnerStartup, ASecondStartShowsTheFirstWindowAndExits) {
    RunnerShell first({HALVENOR_TEST_DATA_DIR, {}, true});
    ASSERT_TRUE(first.ClaimSingleInstance());
    ASSERT_TRUE(first.Start());
    QTest::qWait(50);
    ASSERT_FALSE(first.window()->isVisible());

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(HALVENOR_RUNNER_EXE), {"--tray"});
    ASSERT_TRUE(second.waitForStarted());
    // The first instance must keep its event loop turning while the second one runs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QString said = QString::fromUtf8(second.readAllStandardError());
    EXPECT_EQ(said.count("[halvenor] "), 1) << said.toStdString();
    EXPECT_TRUE(said.contains("本次运行身份:")) << said.toStdString();

    EXPECT_TRUE(QTest::qWaitFor([&] { return first.window()->isVisible(); }, 10000));
}

TEST(RunnerStartup, AMissingAppLibraryFailsWithAReason) {
    TempDir empty;
    RunnerShell shell({empty.path(), {}, false});
    QString error;
    EXPECT_FALSE(shell.Start(&error));
    EXPECT_FALSE(error.isEmpty());
}

// A panel that cannot be reached sends the sign-in to the web fallback, which starts the web engine
// in this process. Chromium ends the whole process when it starts as root with its sandbox on; as
// root (CI runs the tests so) the program gives the engine its switch for that, says so, and lives
// on with the sign-in screen's failure.
TEST(RunnerStartup, AnUnreachablePanelLeavesTheProgramAliveWithTheSignInFailure) {
    // The program chooses the engine's switches itself.
    ScopedEnv sandbox(u"QTWEBENGINE_DISABLE_SANDBOX", std::nullopt);
    ScopedEnv flags(u"QTWEBENGINE_CHROMIUM_FLAGS", std::nullopt);
    g_messages.clear();
    g_previousHandler = qInstallMessageHandler(keepMessage);
    TempDir data;
    makeDataFolder(data.path(),
                   QStringLiteral(R"({"appName":"Halvenor","airport":{"name":)"
                                  R"("Halvenor","apiBaseUrl":["http://127.0.0.1:%1"]}})")
                       .arg(closedPort())
                       .toUtf8());
    QElapsedTimer running;
    running.start();
    RunnerShell shell({data.path(), {}, false});
    QString error;
    ASSERT_TRUE(shell.Start(&error)) << error.toStdString();
    QWidget* w = shell.window();
    ASSERT_NE(window_road::waitFor(w, "loginEmail", 30000), nullptr);
    ASSERT_TRUE(window_road::typeInto(w, "loginEmail", "user@example.org"));
    ASSERT_TRUE(window_road::typeInto(w, "loginPassword", "secret-pass-1"));
    window_road::click(window_road::find(w, "loginButton"));
    QLabel* failure = window_road::waitFor<QLabel>(w, "loginError", 90000);
    ASSERT_NE(failure, nullptr);
    EXPECT_FALSE(failure->text().isEmpty());
    // Being alive after 10 s is the point here, so this waits out the time itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return running.elapsed() >= 10000; }, 20000));
    EXPECT_TRUE(failure->isVisible());
    EXPECT_EQ(window_road::find(w, "mainShell"), nullptr);
    EXPECT_TRUE(mapped("libQt6WebEngineCore"));
    EXPECT_TRUE(said(QStringLiteral("网关: ⚠️ 转入网页兜底")));
    EXPECT_EQ(said(QStringLiteral("网页组件: 以 root 身份运行")), geteuid() == 0);
    qInstallMessageHandler(g_previousHandler);
}

}  // namespace
