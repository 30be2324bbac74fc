#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>

#include "app/diag/diag_log.h"
#include "app/diag/diag_scrub.h"
#include "platform/env.h"
#include "support/fake_clock.h"
#include "support/full_disk.h"
#include "support/scoped_env.h"
#include "support/scoped_prefs.h"

namespace {

const QString kLink =
    "vless://3f1c2b9e-5d7a-4c1e-9b2f-7a6d5e4c3b2a@hk.example.net:443?security=tls#HK";

class DiagLogTest : public testing::Test {
  protected:
    void SetUp() override {
        DiagLog::resetForTest();
        DiagLogFile::resetForTest();
    }
    void TearDown() override {
        DiagLog::resetForTest();
        DiagLogFile::resetForTest();
    }

    // Turns the file on for this test: no test-run marker, and our own data folder.
    void enableFile() {
        m_marker = std::make_unique<ScopedEnv>(u"HALVENOR_TEST", std::nullopt);
        m_base = std::make_unique<ScopedEnv>(platform::env::kLocalAppDataVar, m_dir.u16());
    }
    QString logPath() const {
        return QString::fromStdU16String(m_dir.u16()) + "/Halvenor/logs/app.log";
    }
    QString fileText(const QString& path) const {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }

    FakeClock clock;
    ScopedFakeClock installed{clock};
    ScopedPrefs prefs;
    TempDir m_dir;
    std::unique_ptr<ScopedEnv> m_marker, m_base;
};

TEST_F(DiagLogTest, TheRingKeepsTheLast300LinesHereAndInThePreferences) {
    for (int i = 1; i <= 301; ++i) DiagLog::add(QString("line %1").arg(i));
    QStringList ring = DiagLog::load().split('\n');
    ASSERT_EQ(ring.size(), 300);
    EXPECT_EQ(ring.first(), "[01-09 12:00:00] line 2");
    EXPECT_EQ(ring.last(), "[01-09 12:00:00] line 301");
    EXPECT_EQ(PrefStore::instance().getString("app_diag_log"), ring.join('\n'));
}

TEST_F(DiagLogTest, LoadMergesTheSavedRingOnlyWhileNothingWasLogged) {
    EXPECT_EQ(DiagLog::load(), "(暂无)");
    DiagLog::resetForTest();
    PrefStore::instance().setString("app_diag_log", "[01-08 10:00:00] yesterday");
    EXPECT_EQ(DiagLog::load(), "[01-08 10:00:00] yesterday");
    DiagLog::add("today");
    EXPECT_EQ(DiagLog::load(), "[01-08 10:00:00] yesterday\n[01-09 12:00:00] today");
}

TEST_F(DiagLogTest, NoSinkEverSeesASecretInTheClear) {
    enableFile();
    DiagLog::add("导入订阅 " + kLink + " token=6f1d2c9ab7 password: hunter2hunter2");
    DiagLog::add(
        "订阅地址 https://sub.panel-example.net/api/v1/client/subscribe?token=9c8b7a6d5e4f");
    DiagLogFile::flush();
    QString file = fileText(logPath());
    QString ring = DiagLog::load();
    QString saved = PrefStore::instance().getString("app_diag_log").value_or("");
    for (const QString& sink : {file, ring, saved}) {
        EXPECT_THAT(sink.toStdString(), testing::HasSubstr("<节点链接已隐去>"));
        EXPECT_FALSE(sink.contains("hk.example.net"));
        EXPECT_FALSE(sink.contains("6f1d2c9ab7"));
        EXPECT_FALSE(sink.contains("hunter2hunter2"));
        EXPECT_FALSE(sink.contains("panel-example"));
        EXPECT_FALSE(sink.contains("9c8b7a6d5e4f"));
    }
}

TEST_F(DiagLogTest, ALongLineIsCutAfterMaskingWithAMark) {
    enableFile();
    // The UUID straddles the cut: cut first, its head would no longer look like one.
    const QString head = QString("a").repeated(DiagLog::kMaxLineChars - 20);
    DiagLog::add(head + " 550e8400-e29b-41d4-a716-446655440000 " + QString("b").repeated(100000));
    DiagLogFile::flush();
    const QString line = DiagLog::load();
    EXPECT_FALSE(line.contains("550e8400"));
    EXPECT_TRUE(line.contains(head + " ********-****-****"));
    EXPECT_TRUE(line.endsWith(QString::fromUtf8("…(本行过长, 已截去 100018 字)")))
        << line.right(40).toStdString();
    EXPECT_LT(fileText(logPath()).size(), DiagLog::kMaxLineChars + 100);
}

TEST_F(DiagLogTest, FileLinesAreBatchedByTimeAndCount) {
    enableFile();
    for (int i = 0; i < 59; ++i) DiagLog::add(QString("a%1").arg(i));
    EXPECT_FALSE(QFile::exists(logPath()) && !fileText(logPath()).isEmpty());
    clock.advance(799);
    EXPECT_TRUE(fileText(logPath()).isEmpty());
    clock.advance(1);
    QStringList lines = fileText(logPath()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 59) << "one batch when the timer fires";
    EXPECT_EQ(lines.first(), "2025-01-09 12:00:00.000 a0");

    for (int i = 0; i < 60; ++i) DiagLog::add(QString("b%1").arg(i));
    EXPECT_EQ(fileText(logPath()).split('\n', Qt::SkipEmptyParts).size(), 119)
        << "the sixtieth pending line writes all at once";
}

TEST_F(DiagLogTest, AnOversizedFileIsRotatedBeforeTheFirstLine) {
    enableFile();
    QDir().mkpath(QFileInfo(logPath()).absolutePath());
    {
        QFile big(logPath());
        big.open(QIODevice::WriteOnly);
        big.write(QByteArray(DiagLogFile::kRotateBytes + 1, 'x'));
        QFile old(logPath() + ".1");
        old.open(QIODevice::WriteOnly);
        old.write("oldest generation");
    }
    DiagLog::add("fresh");
    DiagLogFile::flush();
    EXPECT_EQ(QFileInfo(logPath() + ".1").size(), DiagLogFile::kRotateBytes + 1);
    EXPECT_THAT(fileText(logPath()).toStdString(), testing::EndsWith(" fresh\n"));
    EXPECT_LT(QFileInfo(logPath()).size(), 100);
}

// The log tells what the user did and where: readable by the user alone, also when an earlier
// version left the file or its folders open to others.
TEST_F(DiagLogTest, TheFileAndItsFoldersAreTheUsersAlone) {
    using std::filesystem::perms;
    enableFile();
    const std::filesystem::path app = m_dir.path() / "Halvenor";
    const std::filesystem::path file = app / "logs" / "app.log";
    auto mode = [](const std::filesystem::path& p) {
        return std::filesystem::status(p).permissions() & perms::mask;
    };
    auto expectPrivate = [&] {
        EXPECT_EQ(mode(app), perms::owner_all);
        EXPECT_EQ(mode(app / "logs"), perms::owner_all);
        EXPECT_EQ(mode(file), perms::owner_read | perms::owner_write);
    };
    DiagLog::add("first run");
    DiagLogFile::flush();
    expectPrivate();

    const perms open = perms::group_read | perms::others_read;
    for (const auto& folder : {app, app / "logs"}) {
        std::filesystem::permissions(
            folder, perms::owner_all | open | perms::group_exec | perms::others_exec);
    }
    std::filesystem::permissions(file, perms::owner_read | perms::owner_write | open);
    DiagLogFile::resetForTest();
    DiagLog::add("next run");
    DiagLogFile::flush();
    expectPrivate();
}

// With no data folder variable the log goes where the platform keeps per-user data: on POSIX the
// XDG default, not a visible folder in the home.
TEST_F(DiagLogTest, WithoutTheDataVariableTheLogGoesToTheXdgDefault) {
    m_marker = std::make_unique<ScopedEnv>(u"HALVENOR_TEST", std::nullopt);
    m_base = std::make_unique<ScopedEnv>(platform::env::kLocalAppDataVar, std::nullopt);
    ScopedEnv home(platform::env::kUserProfileVar, m_dir.u16());
    DiagLog::add("x");
    DiagLogFile::flush();
    const QString expected =
        QString::fromStdU16String(m_dir.u16()) + "/.local/share/Halvenor/logs/app.log";
    EXPECT_EQ(DiagLogFile::path(), QDir::toNativeSeparators(expected));
    EXPECT_THAT(fileText(expected).toStdString(), testing::EndsWith(" x\n"));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdU16String(m_dir.u16()) + "/Halvenor"));
}

TEST_F(DiagLogTest, AFailedAppendKeepsTheLinesForTheNextTry) {
    enableFile();
    DiagLog::add("first");
    DiagLogFile::flush();
    QFile::remove(logPath());
    QDir().mkpath(logPath());  // a folder in the way: appends fail
    DiagLog::add("kept");
    DiagLogFile::flush();
    QDir().rmdir(logPath());
    DiagLog::add("after");
    DiagLogFile::flush();
    QString text = fileText(logPath());
    EXPECT_THAT(text.toStdString(), testing::HasSubstr(" kept\n"));
    EXPECT_LT(text.indexOf(" kept"), text.indexOf(" after")) << "order is kept";
}

// A disk that fills during an append takes part of the batch: the file is cut back, and the next
// try writes each line once, whole and in order.
TEST_F(DiagLogTest, AnAppendThatStopsPartWayLeavesTheFileAsItWas) {
    FullDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
    m_marker = std::make_unique<ScopedEnv>(u"HALVENOR_TEST", std::nullopt);
    m_base = std::make_unique<ScopedEnv>(platform::env::kLocalAppDataVar, disk.path().u16string());
    const QString path =
        QString::fromStdU16String(disk.path().u16string()) + "/Halvenor/logs/app.log";
    DiagLog::add("first");
    DiagLogFile::flush();
    const QString first = fileText(path);
    disk.fill();

    // More than the room left in the file's last page.
    QStringList lines;
    for (int i = 0; i < 50; ++i)
        lines << QString("line %1 %2").arg(i).arg(QString("a").repeated(100));
    for (const QString& line : lines) DiagLog::add(line);
    DiagLogFile::flush();
    EXPECT_EQ(fileText(path).toStdString(), first.toStdString());

    disk.empty();
    DiagLogFile::flush();
    const QStringList written = fileText(path).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(written.size(), lines.size() + 1);
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(written[i + 1].endsWith(" " + lines[i])) << written[i + 1].toStdString();
}

TEST_F(DiagLogTest, NoFileWithoutAUsableFolder) {
    // The test-run marker is present: no file, no path.
    m_base = std::make_unique<ScopedEnv>(platform::env::kLocalAppDataVar, m_dir.u16());
    DiagLog::add("x");
    EXPECT_EQ(DiagLogFile::path(), std::nullopt);

    // The data folder variable is set but empty: no file, even with a home folder.
    DiagLogFile::resetForTest();
    m_base.reset();  // restore before setting again
    m_marker = std::make_unique<ScopedEnv>(u"HALVENOR_TEST", std::nullopt);
    m_base = std::make_unique<ScopedEnv>(platform::env::kLocalAppDataVar, u"");
    ScopedEnv home(platform::env::kUserProfileVar, m_dir.u16());
    DiagLog::add("y");
    EXPECT_EQ(DiagLogFile::path(), std::nullopt);
}

TEST_F(DiagLogTest, TheHeaderNamesVersionSystemAndFile) {
    enableFile();
    DiagLogFile::header("1.7.2");
    DiagLogFile::flush();
    QStringList lines = fileText(logPath()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_THAT(lines[0].toStdString(),
                testing::HasSubstr("════════ 启动 2025-01-09T12:00:00.000"));
    EXPECT_THAT(lines[1].toStdString(), testing::HasSubstr("版本=1.7.2 系统="));
    EXPECT_THAT(lines[2].toStdString(),
                testing::EndsWith(QDir::toNativeSeparators(logPath()).toStdString()));
}

}  // namespace

namespace {

// A suite of its own, so it runs in a process where nothing has compiled the mask's rules yet:
// lines logged while the worker compiles them are held, not written unmasked or lost, and come
// out in order with the time they were logged once the rules are ready, with no reader asking.
TEST(DiagLogFirstLines, LinesLoggedWhileTheRulesCompileKeepTheirOrderAndTime) {
    FakeClock clock;
    ScopedFakeClock installed{clock};
    ScopedPrefs prefs;
    DiagLog::resetForTest();
    diag_scrub::prepareInBackground();
    DiagLog::add("first token=6f1d2c9ab7");
    clock.advance(61'000);
    DiagLog::add("second");
    clock.advance(61'000);
    const QDeadlineTimer deadline(20'000);
    QString saved;
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        saved = PrefStore::instance().getString("app_diag_log").value_or(QString());
        if (saved.contains("second")) break;
    }
    const QStringList lines = saved.split('\n');
    ASSERT_EQ(lines.size(), 2) << saved.toStdString();
    EXPECT_THAT(lines[0].toStdString(), testing::StartsWith("[01-09 12:00:00] first token="));
    EXPECT_FALSE(saved.contains("6f1d2c9ab7"));
    EXPECT_EQ(lines[1], "[01-09 12:01:01] second");
    EXPECT_EQ(DiagLog::load(), saved);
    DiagLog::resetForTest();
}

}  // namespace
