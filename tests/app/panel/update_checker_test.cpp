/*
 * Runs the update check from start to finish against a scripted panel and a scripted installed
 * version, and looks at what reaches the user. The panel names a version and an address, the
 * runner gives the installed build and version, and FakeScreen keeps each offer as text for the
 * tests to compare. UpdateChecker holds static state across checks, so the fixture resets it
 * around each test, and the clock is moved by hand to get past the throttle. The last test calls
 * the comparison functions directly, without panel or screen.
 */
#include "tests/app/panel/panel_fixture.h"

#include <QRegularExpression>

#include "app/panel/update_checker.h"
#include "support/event_wait.h"
#include "support/scripted_runner.h"

namespace {

using namespace panel_test;

const QString kDownload = QStringLiteral("https://dl.example.com/halvenor-setup.exe");

// The screen the check runs for: it records the offers, and each dialog stays open until the
// test closes it (or closes at once).
class FakeScreen : public UpdateChecker::Context {
  public:
    bool shown() const override { return visible; }
    // The coroutine ends when the dialog is closed. The strings are taken by value, so they stay
    // alive while it is suspended. The offer is recorded before the wait, which lets a test see it
    // while the dialog is still open.
    QCoro::Task<> showDialog(QString version, QString url, QString note, bool forced) override {
        offers << QStringLiteral("%1 url=%2 note=%3%4")
                      .arg(version, url, note, forced ? " forced" : "");
        if (closeAtOnce) co_return;
        // Holds its own share of the result, since closeDialog() replaces the member; without it
        // the awaited object could be destroyed while this coroutine still uses it.
        auto open = dialog;
        co_await open->wait();
    }
    // Wakes the waiting showDialog() first, then puts a fresh, unset result in place, so a later
    // dialog waits again instead of finding itself already closed.
    void closeDialog() {
        dialog->set(true);
        dialog = std::make_shared<SharedResult<bool>>();
    }

    bool visible = true;
    bool closeAtOnce = true;
    QStringList offers;
    std::shared_ptr<SharedResult<bool>> dialog = std::make_shared<SharedResult<bool>>();
};

class UpdateCheckTest : public PanelTest {
  public:
    void SetUp() override {
        PanelTest::SetUp();
        UpdateChecker::resetForTest();
        Store::saveSub(panel.subscribeUrl());
        Store::setIgnoredVersion("");
        // Together with the next line this makes an optional update due by default: 1.7.2 with
        // build 172 is installed and the panel names 1.8.0.
        runner.setAppVersion(172, "1.7.2");
        panel.setAppVersion("1.8.0", kDownload);
    }
    void TearDown() override {
        UpdateChecker::resetForTest();
        PanelTest::TearDown();
    }
    // One check as the home screen starts it; the next one is past the throttle.
    void check(const std::shared_ptr<FakeScreen>& over = nullptr) {
        // Waits for the whole check, dialog included, so a screen that is due an offer needs
        // closeAtOnce set, or nothing ends the wait. The clock moves only afterwards.
        awaitTask(finished(UpdateChecker::check(over ? over : screen, config)));
        clock.advance(UpdateChecker::kThrottleMs);
    }
    int versionRequests() const { return panel.requestCount("/api/v1/client/app/getVersion"); }
    QStringList checkLines() const {
        return logLines().filter(QRegularExpression(QStringLiteral("^更新检查: ")));
    }

    ScriptedRunner runner;
    BrandConfig config;
    std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
};

TEST_F(UpdateCheckTest, OffersANewerVersionForcedOrNotWithItsNoteAndTheTwoMends) {
    struct Case {
        const char* name;
        // The panel's raw text: an exclamation mark at the end, half or full width, marks the
        // version as forced, and spaces around it don't count.
        const char* remote;
        const char* url;
        int64_t build;
        const char* installed;
        // The brand's note goes with an offer only if this version matches the offered one: v2.0
        // fits 2.0, while 2.0.1 leaves the note out.
        const char* brandVersion;
        const char* brandNote;
        const char* offer;  // "" for none
        const char* line;   // the check's own log line, "" for none
    };
    const char* const https = "https://dl.example.com/halvenor-setup.exe";
    // A remote made of digits only is compared with the build: 173 is above 172 and is offered,
    // 172 is not. Being forced doesn't help an older version, as 1.7.1! shows. A blank version or
    // address ends the check silently, while a rejected address leaves a log line.
    const Case cases[] = {
        {"optional", "1.8.0", https, 172, "1.7.2", "", "",
         "1.8.0 url=https://dl.example.com/halvenor-setup.exe note=", ""},
        {"forced", "2.0.0!", https, 172, "1.7.2", "", "",
         "2.0.0 url=https://dl.example.com/halvenor-setup.exe note= forced", ""},
        {"forced with note", " 2.0！", https, 172, "1.7.2", "v2.0", "修复若干问题",
         "2.0 url=https://dl.example.com/halvenor-setup.exe note=修复若干问题 forced", ""},
        {"note of another version", "2.0", https, 172, "1.7.2", "2.0.1", "修复若干问题",
         "2.0 url=https://dl.example.com/halvenor-setup.exe note=", ""},
        {"newer build", "173", https, 172, "1.7.2", "", "",
         "173 url=https://dl.example.com/halvenor-setup.exe note=", ""},
        {"same build", "172", https, 172, "1.7.2", "", "", "", ""},
        {"same version", "1.7.2", https, 172, "1.7.2", "", "", "", ""},
        {"older version", "1.7.1!", https, 172, "1.7.2", "", "", "", ""},
        {"address trimmed", "1.8", "  https://dl.example.com/x.exe ", 172, "1.7.2", "", "",
         "1.8 url=https://dl.example.com/x.exe note=", ""},
        {"no version", " ! ", https, 172, "1.7.2", "", "", "", ""},
        {"no address", "1.8.0", "   ", 172, "1.7.2", "", "", "", ""},
        // Only an https address with a host is offered: over http anything on the way could
        // swap the installer.
        {"http address", "1.8.0!", "http://dl.example.com/halvenor-setup.exe", 172, "1.7.2", "", "",
         "", "更新检查: 下载地址不是带主机的 https 网址,不提示"},
        {"file address", "1.8.0!", "file:///C:/Users/Public/setup.exe", 172, "1.7.2", "", "", "",
         "更新检查: 下载地址不是带主机的 https 网址,不提示"},
        {"UNC path", "1.8.0", "\\\\fileserver\\share\\setup.exe", 172, "1.7.2", "", "", "",
         "更新检查: 下载地址不是带主机的 https 网址,不提示"},
        {"other scheme", "1.8.0", "ftp://dl.example.com/setup.exe", 172, "1.7.2", "", "", "",
         "更新检查: 下载地址不是带主机的 https 网址,不提示"},
        {"no host", "1.8.0", "https:///setup.exe", 172, "1.7.2", "", "", "",
         "更新检查: 下载地址不是带主机的 https 网址,不提示"},
        // Without the installed version nothing is compared, a forced version included.
        {"unknown installed version", "9.9.9!", https, 0, "", "", "", "",
         "更新检查: 读不到本机版本,这次不比较"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts as a new run; otherwise an optional version offered by an earlier row,
        // such as 1.8.0, would not be offered again.
        UpdateChecker::resetForTest();
        clearLog();
        screen->offers.clear();
        panel.setAppVersion(c.remote, c.url);
        runner.setAppVersion(c.build, c.installed);
        config.updateVersion = c.brandVersion;
        config.updateNote = c.brandNote;
        check();
        EXPECT_EQ(screen->offers.join('|'), QString::fromUtf8(c.offer));
        const QStringList lines = checkLines();
        // The ASSERT keeps first() off an empty list. Only the start of the line is compared, so
        // details may follow it.
        if (*c.line) {
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines.first().startsWith(QString::fromUtf8(c.line)))
                << lines.first().toStdString();
        } else {
            EXPECT_TRUE(lines.isEmpty()) << lines.join('|').toStdString();
        }
        // The flag has to be down after each row, with or without an offer, because a flag left up
        // holds off later checks.
        EXPECT_FALSE(UpdateChecker::dialogOpen);
    }
}

TEST_F(UpdateCheckTest, AttemptsAreThrottledToOneInThirtyMinutesAndNoneWhileTheDialogIsOpen) {
    Store::saveSub(QStringLiteral("https://sub.example.com/api/v1/client/subscribe?flag=1"));
    awaitTask(finished(UpdateChecker::check(screen, config)));
    EXPECT_EQ(versionRequests(), 0) << "without a token there is nothing to ask";

    Store::saveSub(panel.subscribeUrl());
    // These 10 minutes and the 20 below add up to 30 since the first attempt. The attempt refused
    // in between must not restart the wait, or the next check would come 10 minutes early.
    clock.advance(10 * 60 * 1000);
    awaitTask(finished(UpdateChecker::check(screen, config)));
    EXPECT_EQ(versionRequests(), 0) << "the attempt without a token started the throttle";
    clock.advance(20 * 60 * 1000);

    screen->closeAtOnce = false;
    std::optional<bool> first;
    // Started without waiting for its end: the dialog stays open until closeDialog(), so
    // awaitTask() here would never get to that call.
    keep(finished(UpdateChecker::check(screen, config)), &first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->offers.isEmpty(); }, kEventWaitMs));
    EXPECT_TRUE(UpdateChecker::dialogOpen);
    // Takes the throttle out of the picture, so only the open dialog can stop the next check.
    clock.advance(UpdateChecker::kThrottleMs);
    awaitTask(finished(UpdateChecker::check(screen, config)));
    EXPECT_EQ(versionRequests(), 1) << "no check while the dialog is up";
    screen->closeDialog();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.has_value(); }, kEventWaitMs));
    EXPECT_FALSE(UpdateChecker::dialogOpen);

    // The first check lies a full throttle period of advanced time back, so a new one is due even
    // though the wall clock now reads earlier than it did then. 1.8.0 was already offered in this
    // run, so no dialog opens and awaitTask() can finish with closeAtOnce still off.
    clock.shiftWall(-2LL * 60 * 60 * 1000);
    awaitTask(finished(UpdateChecker::check(screen, config)));
    EXPECT_EQ(versionRequests(), 2) << "a clock set back does not hold checks off";
}

TEST_F(UpdateCheckTest, AnOptionalVersionIsOfferedOnceAForcedOneEveryTime) {
    check();
    check();
    EXPECT_EQ(screen->offers.size(), 1) << "once per run";
    EXPECT_EQ(versionRequests(), 2);

    // 1.9.0 is above both the installed 1.7.2 and the 1.8.0 offered before, so only the ignored
    // version can hold it back.
    panel.setAppVersion("1.9.0", kDownload);
    Store::setIgnoredVersion("1.9.0");
    check();
    EXPECT_EQ(screen->offers.size(), 1) << "a skipped version stays skipped";
    panel.setAppVersion("1.9.1", kDownload);
    check();
    EXPECT_EQ(screen->offers.size(), 2) << "a newer one is offered again";

    // 1.9.0 is still the ignored version, and the second check repeats it in the same run; both
    // are offered, which takes the count from 2 to 4.
    panel.setAppVersion("1.9.0!", kDownload);
    check();
    check();
    EXPECT_EQ(screen->offers.size(), 4) << "a forced version ignores both";

    auto hidden = std::make_shared<FakeScreen>();
    hidden->visible = false;
    panel.setAppVersion("2.0.0!", kDownload);
    check(hidden);
    EXPECT_TRUE(hidden->offers.isEmpty()) << "no dialog over a screen that is gone";
}

TEST(UpdateVersions, NewerBuildsAndNumbersCompareNumerically) {
    struct Case {
        const char* remote;
        const char* name;
        qint64 build;
        bool newer;
    };
    // With digits only, the build decides and the name is left out: 12 against build 12 is not
    // newer, though 12 is above 9.9.9. Otherwise the parts are compared as numbers, with missing
    // parts as 0, so 1.2 equals 1.2.0. A suffix with a number ranks higher, not lower: v1.3-beta2
    // is newer than 1.3.
    const Case cases[] = {
        {"12", "1.0.0", 11, true},
        {"12", "9.9.9", 12, false},
        {"1.2.10", "1.2.9", 0, true},
        {"1.2", "1.2.0", 0, false},
        {"v1.3-beta2", "1.3", 0, true},
        {"1.3", "v1.3-beta2", 0, false},
        {"2.0", "10.0", 0, false},
        {"1.10", "1.9.9", 0, true},
        {"99999999999999999999.1", "1.0", 0, false},  // a number too long counts as 0
        {"", "1.0", 0, false},
        {"1.0", "", 0, true},
        {"99999999999999999999", "1.0", 5, false},  // too long for a build number: compared as 0
        {"12\n", "1.0", 20, true},                  // not digits only: compared as a version
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpdateChecker::isNewer(c.remote, c.name, c.build), c.newer)
            << c.remote << " against " << c.name << " build " << c.build;
    }
    const std::tuple<const char*, const char*, bool> greater[] = {
        {"1.2.10", "1.2.9", true}, {"1.2.9", "1.2.10", false}, {"1.2", "1.2.0.0", false},
        {"1.2.0.1", "1.2", true},  {"a1b2", "1.1", true},      {"", "", false},
    };
    for (const auto& [a, b, result] : greater) {
        EXPECT_EQ(UpdateChecker::semverGreater(a, b), result) << a << " > " << b;
    }
    EXPECT_TRUE(UpdateChecker::sameVersion("2.0", "v2.0"));
    EXPECT_FALSE(UpdateChecker::sameVersion("2.0", "2"));
    EXPECT_TRUE(UpdateChecker::isForced("1.0！"));
    // Marks and spaces are stripped from both ends, in whatever order they are mixed.
    EXPECT_EQ(UpdateChecker::versionOf(" !1.0！ "), "1.0");
}

}  // namespace
