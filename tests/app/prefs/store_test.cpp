#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <filesystem>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/prefs/secure_box.h"
#include "app/prefs/store.h"
#include "platform/data_protection.h"
#include "support/fake_clock.h"
#include "support/full_disk.h"
#include "support/scoped_env.h"
#include "support/scoped_prefs.h"
#include "support/temp_dir.h"

namespace {

// What the store gives the diagnostic log while the test runs.
struct ProblemLines {
    ProblemLines() {
        PrefStore::setProblemLog([](const QString&) {});  // what earlier tests left
        PrefStore::setProblemLog([this](const QString& line) { lines << line; });
    }
    ~ProblemLines() { PrefStore::setProblemLog(nullptr); }
    QStringList lines;
};

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// The damaged files set aside beside the store's, oldest first.
QStringList setAside(const ScopedPrefs& prefs) {
    return QDir(prefs.folder()).entryList({"preferences.json.bad*"}, QDir::Files, QDir::Name);
}

TEST(PrefStore, KeepsTypedValuesAcrossRunsAndSurvivesADamagedFile) {
    ScopedPrefs prefs;
    PrefStore& store = PrefStore::instance();
    store.setString("text", "值");
    store.setInt("number", int64_t{1} << 40);
    store.setBool("flag", false);
    store.remove("never-there");
    prefs.reopen();
    PrefStore& again = PrefStore::instance();
    EXPECT_EQ(again.getString("text"), QString("值"));
    EXPECT_EQ(again.getInt("number"), int64_t{1} << 40);
    EXPECT_EQ(again.getBool("flag"), false);
    EXPECT_EQ(again.getString("number"), std::nullopt) << "another type reads as absent";
    EXPECT_EQ(again.getInt("missing"), std::nullopt);

    PrefStore::replaceInstance(nullptr);
    {
        QFile damaged(prefs.file());
        damaged.open(QIODevice::WriteOnly | QIODevice::Truncate);
        damaged.write("{\"text\": \"cut off");
    }
    prefs.reopen();
    EXPECT_EQ(PrefStore::instance().getString("text"), std::nullopt);
    EXPECT_EQ(setAside(prefs).size(), 1) << "the damaged file is kept, not lost";
}

// Damaged files (cut short, a byte that is not UTF-8, not an object) each move aside under the
// time, none over another, not even two within one second; the last few are kept.
TEST(PrefStore, DamagedFilesAreSetAsideByTimeAndNoneReplacesAnother) {
    ScopedPrefs prefs;
    FakeClock clock(QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC));
    ScopedFakeClock installed(clock);
    ProblemLines lines;
    const QByteArray damage[] = {"{\"airport_token\": \"cut off",
                                 "{\"airport_token\": \"t\xff\"}",
                                 "[\"not an object\"]",
                                 "",
                                 "{\"a\":1",
                                 "{\"b\":2",
                                 "{\"c\":3"};
    QStringList names;
    for (const QByteArray& bytes : damage) {
        if (names.size() >= 2) clock.advance(1000);  // the first two come within one second
        PrefStore::replaceInstance(nullptr);
        writeFile(prefs.file(), bytes);
        prefs.reopen();
        EXPECT_EQ(PrefStore::instance().getString("airport_token"), std::nullopt);
        const QString stamp = clock.now().toUTC().toString("yyyyMMdd'T'HHmmss'Z'");
        names << "preferences.json.bad-" + stamp + (names.size() == 1 ? "-2" : "");
        ASSERT_EQ(setAside(prefs)
                      .value(std::min<qsizetype>(names.size(), PrefStore::kKeepSetAside) - 1)
                      .toStdString(),
                  names.last().toStdString());
        const QStringList damaged = lines.lines.filter("偏好设置: 文件损坏(");
        ASSERT_EQ(damaged.size(), names.size());
        EXPECT_THAT(damaged.last().toStdString(), testing::HasSubstr(names.last().toStdString()));
    }
    // The first copy held the user's own settings (every later file was rebuilt from defaults):
    // it stays with the newest, and each copy removed is named.
    const QStringList kept =
        QStringList{names[0]} + names.mid(names.size() - PrefStore::kKeepSetAside + 1);
    EXPECT_EQ(setAside(prefs), kept);
    for (const QString& name : kept)
        EXPECT_EQ(readFile(prefs.folder() + "/" + name), damage[names.indexOf(name)])
            << "as it was";
    QStringList removed;
    for (const QString& line : lines.lines) {
        if (line.startsWith("偏好设置: 另存的损坏文件太多,删掉了 "))
            removed << line.section(' ', 2);
    }
    EXPECT_EQ(removed, names.mid(1, names.size() - PrefStore::kKeepSetAside));
    EXPECT_EQ(lines.lines.size(), qsizetype(std::size(damage)) + removed.size());
}

// A write killed between Qt's link of its temporary file and the move over the store leaves
// "preferences.json.XXXXXX": megabytes of the diagnostic ring and the sealed account. The next
// start removes exactly those, and nothing else that lies beside the store.
TEST(PrefStore, LeftoversOfAKilledWriteAreRemovedAtStart) {
    ScopedPrefs prefs;
    PrefStore::instance().setString("text", "kept");
    PrefStore::replaceInstance(nullptr);
    const QString folder = prefs.folder() + "/";
    const QStringList leftovers{"preferences.json.Ab3xYz", "preferences.json.123456",
                                "preferences.json.tmp"};
    const QStringList others{"preferences.json.bad-20260301T080000Z",
                             "preferences.json.Ab3xY",
                             "preferences.json.Ab3xYz7",
                             "preferences.json.Ab-xYz",
                             "preferences.jsonAb3xYz",
                             "preferences.json.tmp2",
                             "settings.json.Ab3xYz"};
    for (const QString& name : leftovers + others) writeFile(folder + name, "{\"text\":\"old\"}");
    ASSERT_TRUE(QDir(folder).mkdir("preferences.json.Folder"));
    ASSERT_TRUE(QFile::link(folder + "settings.json.Ab3xYz", folder + "preferences.json.Linked"));
    ProblemLines log;

    prefs.reopen();
    EXPECT_EQ(PrefStore::instance().getString("text"), QString("kept"));
    QStringList left =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    left.sort();
    QStringList expected = others + QStringList{"preferences.json", "preferences.json.Folder",
                                                "preferences.json.Linked"};
    expected.sort();
    EXPECT_EQ(left.join(' ').toStdString(), expected.join(' ').toStdString());
    EXPECT_EQ(log.lines.size(), leftovers.size()) << log.lines.join('\n').toStdString();
}

// Root reads a file whatever its mode; with these lowered for this thread it meets the mode as
// any other user does.
class WithoutFileOverride {
  public:
    WithoutFileOverride() {
        if (syscall(SYS_capget, &m_header, m_saved) != 0) return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~(CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH));
        m_lowered = syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~WithoutFileOverride() {
        if (m_lowered) syscall(SYS_capset, &m_header, m_saved);
    }

  private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_lowered = false;
};

// A file that is there but cannot be read may hold the sign-in and everything else: it is never
// written over, the run goes on in memory, and the log says why.
TEST(PrefStore, AFileThatCannotBeReadIsNeverWritten) {
    const QByteArray sound = R"({"airport_token":"t","selected":3})";
    struct Case {
        const char* name;
        std::function<void(const QString& file)> make;
        std::function<bool(const QString& file)> intact;
    };
    const Case cases[] = {
        {"write-only file",
         [&](const QString& file) {
             writeFile(file, sound);
             QFile::setPermissions(file, QFile::WriteOwner);
         },
         [&](const QString& file) { return readFile(file) == sound; }},
        {"folder in its place", [](const QString& file) { QDir().mkpath(file + "/inside"); },
         [](const QString& file) { return QFileInfo(file + "/inside").isDir(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedPrefs prefs;
        ProblemLines lines;
        PrefStore::replaceInstance(nullptr);
        c.make(prefs.file());
        {
            WithoutFileOverride asAnyUser;
            prefs.reopen();
        }
        PrefStore& store = PrefStore::instance();
        store.setString("pref_locale", "en");
        EXPECT_EQ(store.getString("pref_locale"), QString("en")) << "the run goes on in memory";
        EXPECT_FALSE(store.flush());
        PrefStore::replaceInstance(nullptr);
        EXPECT_TRUE(c.intact(prefs.file()));
        EXPECT_TRUE(setAside(prefs).isEmpty());
        ASSERT_EQ(lines.lines.size(), 1);
        EXPECT_THAT(lines.lines[0].toStdString(), testing::StartsWith("偏好设置: 文件读不了("));
    }
}

// A text made at write time: the file gets the value as it stands then, a read sees it at once,
// and a plain write or a removal of the key replaces it.
TEST(PrefStore, ADeferredTextIsMadeWhenReadOrWritten) {
    ScopedPrefs prefs;
    PrefStore& store = PrefStore::instance();
    QString ring = "one";
    int made = 0;
    store.setStringLater("ring", [&] {
        ++made;
        return ring;
    });
    ring = "one\ntwo";
    EXPECT_EQ(made, 0) << "nothing is made before it is needed";
    EXPECT_TRUE(store.contains("ring"));
    EXPECT_EQ(store.getString("ring"), QString("one\ntwo"));
    store.setStringLater("ring", [&] { return ring + "\nthree"; });
    store.setStringLater("gone", [] { return QString("never"); });
    store.remove("gone");
    store.setStringLater("plain", [] { return QString("deferred"); });
    store.setString("plain", "now");
    ASSERT_TRUE(store.flush());
    prefs.reopen();
    EXPECT_EQ(PrefStore::instance().getString("ring"), QString("one\ntwo\nthree"));
    EXPECT_EQ(PrefStore::instance().getString("plain"), QString("now"));
    EXPECT_FALSE(PrefStore::instance().contains("gone"));
    EXPECT_EQ(made, 1);
}

// The file holds the account: readable by the user alone, also where an earlier version left the
// file or its folder open to others.
TEST(PrefStore, TheFileAndItsFolderAreTheUsersAlone) {
    using std::filesystem::perms;
    TempDir home;
    const std::filesystem::path folder = home.path() / "share" / "Halvenor";
    const std::filesystem::path file = folder / "preferences.json";
    auto mode = [](const std::filesystem::path& p) {
        return std::filesystem::status(p).permissions() & perms::mask;
    };
    PrefStore store(QString::fromStdU16String(file.u16string()));
    store.setString("airport_token", "sealed anyway");
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(mode(folder), perms::owner_all);
    EXPECT_EQ(mode(file), perms::owner_read | perms::owner_write);

    std::filesystem::permissions(folder, perms::owner_all | perms::group_read | perms::group_exec |
                                             perms::others_read | perms::others_exec);
    std::filesystem::permissions(
        file, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    store.setBool("flag", true);
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(mode(folder), perms::owner_all);
    EXPECT_EQ(mode(file), perms::owner_read | perms::owner_write);
}

// A write that fails (here the folder cannot be made: a file is in its place; a full disk fails
// alike) is logged once with its reason; the changes stay, and the next change or the quit's
// flush writes them all.
TEST(PrefStore, AFailedWriteIsLoggedOnceAndTriedAgain) {
    TempDir dir;
    FakeClock clock;
    ScopedFakeClock installed(clock);
    ProblemLines log;
    const QString folder = QString::fromStdU16String((dir.path() / "data").u16string());
    const QString path = folder + "/preferences.json";
    writeFile(folder, "");
    {
        PrefStore store(path);
        store.setString("pref_locale", "en");
        clock.advance(PrefStore::kSaveDelayMs);
        EXPECT_EQ(store.writes(), 0);
        ASSERT_EQ(log.lines.size(), 1);
        EXPECT_THAT(log.lines[0].toStdString(), testing::StartsWith("偏好设置: 写不进文件("));
        EXPECT_THAT(log.lines[0].toStdString(), testing::Not(testing::HasSubstr("()")))
            << "with its reason";
        store.setBool("pref_auto_fastest", false);
        clock.advance(PrefStore::kSaveDelayMs);
        EXPECT_FALSE(store.flush()) << "as at quit";
        EXPECT_EQ(log.lines.size(), 1) << "once, not at every try";

        QFile::remove(folder);
        store.setInt("selected", 2);
        clock.advance(PrefStore::kSaveDelayMs);
        EXPECT_EQ(store.writes(), 1) << "the next change writes them all";
        PrefStore again(path);
        EXPECT_EQ(again.getString("pref_locale"), QString("en"));
        EXPECT_EQ(again.getBool("pref_auto_fastest"), false);
        EXPECT_EQ(again.getInt("selected"), 2);

        // After a good write, a new failure is a new one and said again.
        QFile::remove(path);
        QDir().rmdir(folder);
        writeFile(folder, "");
        store.setInt("selected", 3);
        EXPECT_FALSE(store.flush());
        EXPECT_EQ(log.lines.size(), 2);
        QFile::remove(folder);
    }
}

// A full disk refuses the bytes only when they leave the cache: the save is a failure, said with
// the system's code, the old file stays whole, and the values reach the disk once there is room.
TEST(PrefStore, AFullDiskIsAFailedWriteAndTheOldFileStays) {
    FullDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
    ProblemLines log;
    const QString path = QString::fromStdString((disk.path() / "preferences.json").string());
    PrefStore store(path);
    store.setString("pref_locale", "en");
    ASSERT_TRUE(store.flush());
    const QByteArray saved = readFile(path);

    disk.fill();
    store.setString("pref_locale", QString(4000, 'x'));
    EXPECT_FALSE(store.flush());
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_THAT(log.lines[0].toStdString(), testing::HasSubstr("(写入失败,错误码 112)"));
    EXPECT_EQ(readFile(path), saved);
    EXPECT_FALSE(QFile::exists(path + ".tmp"));

    disk.empty();
    EXPECT_TRUE(store.flush());
    EXPECT_EQ(PrefStore(path).getString("pref_locale"), QString(4000, 'x'));
}

// A failed write tells the user once (a commit's is left to its caller, which says it in its own
// words), is tried again on a timer while nothing changes, and the last write at quit says when it
// failed even after the first failure was logged.
TEST(PrefStore, AFailedWriteIsToldOnceRetriedOnATimerAndLoggedAtQuit) {
    FullDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
    FakeClock clock;
    ScopedFakeClock installed(clock);
    ProblemLines log;
    QStringList told;
    PrefStore::setWriteFailureNotice([&](const QString& reason) { told << reason; });
    struct Untold {
        ~Untold() { PrefStore::setWriteFailureNotice(nullptr); }
    } untold;
    const QString path = QString::fromStdString((disk.path() / "preferences.json").string());
    PrefStore store(path);
    store.setString("pref_locale", "en");
    ASSERT_TRUE(store.flush());

    disk.fill();
    EXPECT_FALSE(store.commit({{"airport_token", QJsonValue("sealed")}}));
    EXPECT_FALSE(store.contains("airport_token")) << "memory holds what the file holds";
    EXPECT_TRUE(told.isEmpty());
    store.setBool("pref_auto_reconnect", false);
    clock.advance(PrefStore::kSaveDelayMs);
    ASSERT_EQ(told.size(), 1);
    EXPECT_THAT(told[0].toStdString(), testing::HasSubstr("112"));
    EXPECT_EQ(store.lastError(), told[0]);
    store.setBool("pref_auto_fastest", false);
    clock.advance(PrefStore::kRetryDelayMs);
    EXPECT_EQ(told.size(), 1) << "once while the failures last";

    const int writes = store.writes();
    disk.empty();
    clock.advance(PrefStore::kRetryDelayMs);
    EXPECT_EQ(store.writes(), writes + 1) << "written with no change made since";
    EXPECT_EQ(store.lastError(), "");
    {
        PrefStore next(path);
        EXPECT_EQ(next.getBool("pref_auto_reconnect"), false);
        EXPECT_EQ(next.getBool("pref_auto_fastest"), false);
        EXPECT_FALSE(next.contains("airport_token"));
    }

    disk.fill();
    store.setString("pref_locale", QString(4000, 'x'));
    clock.advance(PrefStore::kSaveDelayMs);
    EXPECT_EQ(told.size(), 2) << "a new run of failures is told again";
    const qsizetype logged = log.lines.size();
    EXPECT_FALSE(store.flushAtQuit());
    ASSERT_EQ(log.lines.size(), logged + 1);
    EXPECT_THAT(log.lines.last().toStdString(),
                testing::StartsWith("偏好设置: 退出前最后一次写入也失败("));
    disk.empty();
}

// The diagnostic ring changes with every line and is megabytes long: its changes share one write
// per window, a setting brings the write forward, and flush (the quit) writes what waits.
TEST(PrefStore, LogLinesShareOneWritePerWindow) {
    ScopedPrefs prefs;
    FakeClock clock;
    ScopedFakeClock installed(clock);
    PrefStore store(prefs.folder() + "/own.json");
    QStringList ring;
    auto joined = [&] { return ring.join('\n'); };
    for (int i = 0; i < 1000; ++i) {
        ring << QString::number(i);
        store.setStringLater("app_diag_log", joined);
        clock.advance(10);
    }
    EXPECT_EQ(store.writes(), 10000 / PrefStore::kLaterSaveDelayMs);

    ring << "line";
    store.setStringLater("app_diag_log", joined);
    clock.advance(PrefStore::kSaveDelayMs);
    const int before = store.writes();
    store.setBool("pref_auto_fastest", false);
    clock.advance(PrefStore::kSaveDelayMs);
    EXPECT_EQ(store.writes(), before + 1) << "a setting is not held back by the log";
    clock.advance(PrefStore::kLaterSaveDelayMs);
    EXPECT_EQ(store.writes(), before + 1) << "and took the ring along";

    ring << "last";
    store.setStringLater("app_diag_log", joined);
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(PrefStore(store.filePath()).getString("app_diag_log"), joined());
}

TEST(Store, SealsAccountValuesAndReadsLegacyPlainOnes) {
    ScopedPrefs prefs;
    Store::saveAuth("tok-6f1d2c9a", "user@example.org");
    Store::saveSub("https://panel.example.org/api/v1/client/subscribe?token=abcdef");
    QByteArray onDisk = prefs.fileBytes();
    EXPECT_FALSE(onDisk.contains("tok-6f1d2c9a"));
    EXPECT_FALSE(onDisk.contains("user@example.org"));
    EXPECT_FALSE(onDisk.contains("token=abcdef"));
    EXPECT_EQ(Store::getToken(), "tok-6f1d2c9a");
    EXPECT_EQ(Store::getEmail(), "user@example.org");

    // A plain value written by an earlier version reads as it is and is sealed at the next save.
    Store::setString("airport_token", "legacy-plain");
    EXPECT_EQ(Store::getToken(), "legacy-plain");
    Store::saveAuth(Store::getToken(), Store::getEmail());
    EXPECT_TRUE(Store::getString("airport_token").startsWith(SecureBox::kMarker));
    EXPECT_EQ(Store::getToken(), "legacy-plain");

    // Sealed, but not for us (damaged or another user's): empty.
    Store::setString("airport_token",
                     QString(SecureBox::kMarker) + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    EXPECT_EQ(Store::getToken(), "");
    Store::setString("airport_token", QString(SecureBox::kMarker) + "not base64 at all!");
    EXPECT_EQ(Store::getToken(), "");
}

// When nothing can be sealed (here no key can be read or made), what was stored stays with its
// time, each save says it did not store, and the log says so: dropping the value signed the user
// out, and a new time on the old lines told the user they had just been fetched.
TEST(Store, AFailedSealKeepsWhatWasStoredWithItsTimeAndSaysSo) {
    ScopedPrefs prefs;
    FakeClock clock;
    ScopedFakeClock installed(clock);
    TempDir config;
    ScopedEnv keyFolder(u"XDG_CONFIG_HOME", config.u16());
    const QList<ProxyNode> lines{{"HK", "ss://YWVz@hk.example.net:8388"}};
    const QJsonObject session{{"planName", "Pro"}};
    ASSERT_TRUE(Store::saveAuth("token-1", "one@example.org"));
    ASSERT_TRUE(Store::saveNodes(lines));
    ASSERT_TRUE(Store::saveSession(session));
    const int64_t linesAt = Store::getNodesUpdatedAt();
    const auto sessionAt = Store::getSessionAt();
    clock.advance(60000);
    ProblemLines log;
    {
        writeFile(QString::fromStdU16String(config.u16()) + "/not-a-folder", "");
        ScopedEnv noKey(u"XDG_CONFIG_HOME", (config.path() / "not-a-folder").u16string());
        EXPECT_FALSE(Store::saveAuth("token-2", "two@example.org"));
        EXPECT_FALSE(Store::saveNodes({{"JP", "ss://YWVz@jp.example.net:8388"}}));
        EXPECT_FALSE(Store::saveSession(QJsonObject{{"planName", "Max"}}));
        EXPECT_FALSE(Store::saveSub("https://sub.example.org/s"));
    }
    EXPECT_EQ(Store::getToken(), "token-1");
    EXPECT_EQ(Store::getEmail(), "one@example.org") << "neither half of the new account";
    EXPECT_EQ(Store::getNodes(), lines);
    EXPECT_EQ(Store::getNodesUpdatedAt(), linesAt) << "the old lines keep their old time";
    EXPECT_EQ(Store::getSession(), session);
    EXPECT_EQ(Store::getSessionAt(), sessionAt);
    EXPECT_EQ(Store::getSub(), "");
    ASSERT_EQ(log.lines.size(), 4);
    for (const char* key : {"airport_token", "nodes", "airport_session", "sub_url"}) {
        EXPECT_TRUE(log.lines.contains(
            QString("偏好设置: %1 加密失败,这次的值没存下,原来存的值保留").arg(key)))
            << key;
    }
}

// Lines go with the account that fetched them: an account signed in here later neither sees nor
// uses them (they carry the first account's passwords), nor their time; the same account gets them
// back. Lines stored before the tag go with the account signed out; lines fetched with no account
// (an address typed in by hand) are whoever's is here.
TEST(Store, StoredLinesBelongToTheAccountThatFetchedThem) {
    ScopedPrefs prefs;
    const QList<ProxyNode> lines{{"HK", "ss://YWVz@hk.example.net:8388"}};
    auto switchTo = [](const QString& email) {
        Store::clearAuth();
        ASSERT_TRUE(Store::saveAuth("token-" + email, email));
    };
    ASSERT_TRUE(Store::saveAuth("token-a", "a@example.org"));
    ASSERT_TRUE(Store::saveNodes(lines));
    const int64_t linesAt = Store::getNodesUpdatedAt();
    ASSERT_GT(linesAt, 0);
    EXPECT_FALSE(prefs.fileBytes().contains("a@example.org")) << "the owner is sealed";

    switchTo("b@example.org");
    EXPECT_TRUE(Store::getNodes().isEmpty());
    EXPECT_EQ(Store::getNodesUpdatedAt(), 0);
    prefs.reopen();
    EXPECT_TRUE(Store::getNodes().isEmpty()) << "after a restart too";

    switchTo(" A@Example.ORG");
    EXPECT_EQ(Store::getNodes(), lines);
    EXPECT_EQ(Store::getNodesUpdatedAt(), linesAt);

    Store::remove("nodes_owner");  // as an earlier version stored them
    switchTo("b@example.org");
    EXPECT_TRUE(Store::getNodes().isEmpty());

    Store::clearAuth();
    ASSERT_TRUE(Store::saveNodes(lines));
    ASSERT_TRUE(Store::saveAuth("token-c", "c@example.org"));
    EXPECT_EQ(Store::getNodes(), lines);
}

// On a full disk a save of the account or its lines answers false and memory goes back to what
// the file holds, old lines with their old time: the user is told what the next start will find.
TEST(Store, AccountSavesAnswerFromTheDisk) {
    FullDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
    FakeClock clock;
    ScopedFakeClock installed(clock);
    TempDir config;
    ScopedEnv keyFolder(u"XDG_CONFIG_HOME", config.u16());
    ProblemLines log;
    const QString path = QString::fromStdString((disk.path() / "preferences.json").string());
    PrefsAt store(path);
    const QList<ProxyNode> lines{{"HK", "ss://YWVz@hk.example.net:8388"}};
    const QJsonObject session{{"planName", "Pro"}};
    const QJsonObject snapshot{{"way", "fast"}};
    ASSERT_TRUE(Store::saveAuth("token-1", "one@example.org"));
    ASSERT_TRUE(Store::saveSub("https://sub.example.org/one"));
    ASSERT_TRUE(Store::saveNodes(lines));
    ASSERT_TRUE(Store::saveSession(session));
    ASSERT_TRUE(Store::saveRunningSnapshot(snapshot));
    const int64_t linesAt = Store::getNodesUpdatedAt();
    const auto sessionAt = Store::getSessionAt();
    clock.advance(60000);

    disk.fill();
    EXPECT_FALSE(Store::saveAuth("token-2", "two@example.org"));
    EXPECT_FALSE(Store::saveSub("https://sub.example.org/two"));
    EXPECT_FALSE(Store::saveNodes({{"JP", "ss://YWVz@jp.example.net:8388"}}));
    EXPECT_FALSE(Store::saveSession(QJsonObject{{"planName", "Max"}}));
    EXPECT_FALSE(Store::saveRunningSnapshot(QJsonObject{{"way", "tun"}}));
    auto expectFirst = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(Store::getToken(), "token-1");
        EXPECT_EQ(Store::getEmail(), "one@example.org");
        EXPECT_EQ(Store::getSub(), "https://sub.example.org/one");
        EXPECT_EQ(Store::getNodes(), lines);
        EXPECT_EQ(Store::getNodesUpdatedAt(), linesAt) << "the old lines keep their old time";
        EXPECT_EQ(Store::getSession(), session);
        EXPECT_EQ(Store::getSessionAt(), sessionAt);
        EXPECT_EQ(Store::getRunningSnapshot(), snapshot);
    };
    expectFirst("in this run");
    ASSERT_EQ(log.lines.size(), 1) << log.lines.join('\n').toStdString();
    EXPECT_THAT(log.lines[0].toStdString(), testing::HasSubstr("(写入失败,错误码 112)"));

    disk.empty();
    store.reopen();
    expectFirst("at the next start");
    ASSERT_TRUE(Store::saveAuth("token-2", "two@example.org"));
    store.reopen();
    EXPECT_EQ(Store::getToken(), "token-2");
}

// A key cut short is replaced and everything sealed before reads "": the user is signed out,
// and one log line says why.
TEST(Store, AReplacedKeyIsLoggedOnce) {
    ScopedPrefs prefs;
    TempDir config, elsewhere;
    platform::data_protection::TakeReplacedKey();  // what earlier tests left
    {
        ScopedEnv keyFolder(u"XDG_CONFIG_HOME", config.u16());
        ASSERT_TRUE(Store::saveAuth("token-1", "one@example.org"));
    }
    std::filesystem::resize_file(config.path() / "halvenor" / "data-protection.key", 10);
    {
        // The key is kept per folder: a look at another makes the next use read the file.
        ScopedEnv keyFolder(u"XDG_CONFIG_HOME", elsewhere.u16());
        ASSERT_TRUE(SecureBox::seal("x").has_value());
    }
    ProblemLines log;
    ScopedEnv keyFolder(u"XDG_CONFIG_HOME", config.u16());
    EXPECT_EQ(Store::getToken(), "");
    EXPECT_EQ(Store::getEmail(), "");
    ASSERT_TRUE(Store::saveAuth("token-2", "two@example.org"));
    EXPECT_EQ(Store::getToken(), "token-2");
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_THAT(log.lines[0].toStdString(),
                testing::AllOf(testing::StartsWith("偏好设置: 加密密钥损坏,已另存为 "
                                                   "data-protection.key.bad-"),
                               testing::HasSubstr("打不开了")));
}

TEST(Store, ClearAuthRemovesOnlyTheAccount) {
    ScopedPrefs prefs;
    Store::saveAuth("t", "e@x.org");
    Store::saveSession(QJsonObject{{"planName", "Pro"}});
    Store::setString("plan_alert_shown", "trafficLow@2025-1-9");
    Store::saveSub("https://sub.example.org/s");
    Store::saveSelected(3);
    Store::clearAuth();
    EXPECT_EQ(Store::getToken(), "");
    EXPECT_EQ(Store::getEmail(), "");
    EXPECT_EQ(Store::getSession(), std::nullopt);
    EXPECT_EQ(Store::getSessionAt(), std::nullopt);
    EXPECT_EQ(Store::getString("plan_alert_shown"), "");
    EXPECT_EQ(Store::getSub(), "https://sub.example.org/s");
    EXPECT_EQ(Store::getSelected(), 3);
}

TEST(Store, JsonValuesAndDefaults) {
    ScopedPrefs prefs;
    EXPECT_EQ(Store::getSession(), std::nullopt);
    EXPECT_TRUE(Store::getAutoFastest());
    EXPECT_TRUE(Store::getAutoReconnect());
    EXPECT_FALSE(Store::getCustomRulesOn());
    EXPECT_EQ(Store::getLocale(), "") << "absent means follow the system";
    EXPECT_EQ(Store::getNodesUpdatedAt(), 0);

    QJsonObject session{{"planName", "Pro"}, {"used", 300}, {"expiredAt", QJsonValue()}};
    Store::saveSession(session);
    EXPECT_EQ(Store::getSession(), session);
    EXPECT_TRUE(Store::getSessionAt().has_value());

    Store::setSecure("airport_session", "[1, 2]");
    EXPECT_EQ(Store::getSession(), std::nullopt) << "a list is not a session";
    Store::setSecure("running_snapshot", "{broken");
    EXPECT_EQ(Store::getRunningSnapshot(), std::nullopt);
}

TEST(Store, NodeListsAreSealedAndReadWholeOrNotAtAll) {
    ScopedPrefs prefs;
    QList<ProxyNode> nodes{{"香港 01", "trojan://pw@hk.example.net:443#HK"},
                           {"JP", "ss://YWVz@jp.example.net:8388"}};
    Store::saveNodes(nodes);
    EXPECT_EQ(Store::getNodes(), nodes);
    EXPECT_GT(Store::getNodesUpdatedAt(), 0);
    EXPECT_FALSE(prefs.fileBytes().contains("hk.example.net"));

    Store::setSecure("nodes", R"([{"name":"ok","link":"ss://a@b:1"},{"name":"bad","link":5}])");
    EXPECT_TRUE(Store::getNodes().isEmpty()) << "one bad entry empties the whole list";
    Store::setSecure("nodes", R"({"name":"x"})");
    EXPECT_TRUE(Store::getNodes().isEmpty());
    Store::clearAuth();
    Store::saveNodes(nodes);
    Store::clearAuth();
    EXPECT_EQ(Store::getNodes(), nodes) << "signing out keeps the node list";
}

TEST(Store, RefreshJitterIsDrawnOnceWithinTheHour) {
    ScopedPrefs prefs;
    PrefStore::instance().setInt("pref_sub_refresh_jitter", 75);
    int drawn = Store::getSubRefreshJitter();
    EXPECT_GE(drawn, 0);
    EXPECT_LE(drawn, 59);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Store::getSubRefreshJitter(), drawn);
    PrefStore::instance().setInt("pref_sub_refresh_jitter", 42);
    EXPECT_EQ(Store::getSubRefreshJitter(), 42);
}

}  // namespace
