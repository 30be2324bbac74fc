#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <signal.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace {

QString text(const std::filesystem::path& path) {
    QFile file(QString::fromStdU16String(path.u16string()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

std::filesystem::perms modeOf(const std::filesystem::path& path) {
    return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

// A child program of the runner with its own per-user folders, its log file on, no display.
class RunnerQuitTest : public testing::Test {
  protected:
    void start(const QString& program, const QStringList& arguments) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("HALVENOR_TEST"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const QString root = QString::fromStdU16String(m_root.u16());
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            env.insert(QString::fromLatin1(name), root);
        }
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdU16String(m_runtime.u16()));
        m_child.setProcessEnvironment(env);
        m_child.start(program, arguments);
        ASSERT_TRUE(m_child.waitForStarted());
    }
    // Generous: the machine may be busy; the wait ends as soon as the child does.
    void waitForEnd() {
        EXPECT_TRUE(m_child.waitForFinished(60000));
        m_stderr = QString::fromUtf8(m_child.readAllStandardError());
        EXPECT_EQ(m_child.exitStatus(), QProcess::NormalExit) << m_stderr.toStdString();
        EXPECT_EQ(m_child.exitCode(), 0) << m_stderr.toStdString();
    }

    std::filesystem::path appFolder() const { return m_root.path() / "Halvenor"; }
    std::filesystem::path socket() const { return m_runtime.path() / "halvenor.singleton.sock"; }

    TempDir m_root;
    TempDir m_runtime;
    QProcess m_child;
    QString m_stderr;
};

// A quit right after a change: the preference and the log line reach the disk before the runner
// ends the process, and both stay readable by the user alone.
TEST_F(RunnerQuitTest, TheLastChangesReachTheDiskBeforeTheProcessEnds) {
    start(QStringLiteral(HALVENOR_QUIT_PROBE), {QStringLiteral(HALVENOR_TEST_DATA_DIR)});
    waitForEnd();
    ASSERT_THAT(m_stderr.toStdString(), testing::HasSubstr("系统代理退出还原:"));

    const QJsonObject prefs =
        QJsonDocument::fromJson(text(appFolder() / "preferences.json").toUtf8()).object();
    EXPECT_THAT(prefs.value("app_diag_log").toString().toStdString(),
                testing::HasSubstr("] App 启动"));
    const QString log = text(appFolder() / "logs" / "app.log");
    EXPECT_THAT(log.toStdString(), testing::HasSubstr(" App 启动\n"));
    EXPECT_THAT(log.toStdString(), testing::HasSubstr(" 机型分档: high"));

    using std::filesystem::perms;
    EXPECT_EQ(modeOf(appFolder()), perms::owner_all);
    EXPECT_EQ(modeOf(appFolder() / "logs"), perms::owner_all);
    EXPECT_EQ(modeOf(appFolder() / "preferences.json"), perms::owner_read | perms::owner_write);
    EXPECT_EQ(modeOf(appFolder() / "logs" / "app.log"), perms::owner_read | perms::owner_write);
}

// An installer's Restart Manager closes the program for an update while the session goes on:
// the process ends, the normal way.
TEST_F(RunnerQuitTest, AnInstallersCloseEndsTheProcessTheNormalWay) {
    start(QStringLiteral(HALVENOR_QUIT_PROBE),
          {QStringLiteral(HALVENOR_TEST_DATA_DIR), QStringLiteral("installer-close")});
    waitForEnd();
    const std::string log = m_stderr.toStdString();
    EXPECT_THAT(log, testing::HasSubstr("注销/关机:系统代理已兜底还原"));
    EXPECT_THAT(log, testing::HasSubstr("退出收尾·先还原系统代理:"));
    EXPECT_THAT(log, testing::HasSubstr("系统代理退出还原:"));
}

// Ctrl-C, kill and a closed terminal end the real program the normal way: the exit steps run and
// the single-instance socket goes with it.
TEST_F(RunnerQuitTest, QuitSignalsTakeTheNormalWayOut) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        start(QStringLiteral(HALVENOR_RUNNER_EXE), {});
        // Listening for second starts is the last step before the loop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(socket()); }, 60000));
        ASSERT_EQ(::kill(static_cast<pid_t>(m_child.processId()), signal), 0);
        waitForEnd();
        EXPECT_THAT(m_stderr.toStdString(), testing::HasSubstr("退出收尾·先还原系统代理:"));
        EXPECT_THAT(m_stderr.toStdString(), testing::HasSubstr("系统代理退出还原:"));
        EXPECT_FALSE(std::filesystem::exists(socket()));
    }
}

}  // namespace
