#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "runner/fastmode/fast_mode.h"
#include "runner/fastmode/fault_support.h"
#include "runner/fastmode/sysproxy_apply.h"
#include "runner/fastmode/sysproxy_backup.h"
#include "runner/fastmode/sysproxy_crash.h"
#include "runner/fastmode/sysproxy_guard.h"
#include "runner/fastmode/sysproxy_record.h"
#include "runner/fastmode/sysproxy_steps.h"
#include "runner/fastmode/sysproxy_store.h"

// Dial-up entries, PAC addresses and failing writes: what Wine's options cannot show.

using namespace runner::fastmode;
using testing::EndsWith;
using testing::HasSubstr;

namespace {

constexpr int32_t kEntryPort = 36600;
const std::vector<std::string> kEntryBypass = {"example.org"};

class SysproxyEntries : public SysproxyStore {
  protected:
    std::filesystem::path Registry() const { return m_dir.path() / "config/Halvenor/registry"; }

    void WritePhoneBook(const std::vector<std::string>& names) {
        std::filesystem::create_directories(Registry());
        std::ofstream book(Registry() / "phonebook.txt");
        for (const std::string& name : names) book << name << "\n";
    }

    static void SetEntry(const std::string& name, const PerConnOptions& options) {
        SetConnection(runner::Utf8ToWide(name).c_str(), options);
    }

    // More dial-up entries than the crash image holds, each on the user's own proxy.
    void TwelveEntriesOnTheUsersProxy() {
        std::vector<std::string> names;
        for (int i = 0; i < 12; ++i) names.push_back("vpn" + std::to_string(i));
        WritePhoneBook(names);
        for (const std::string& name : names) SetEntry(name, Options(3, "10.0.0.1:3128", "", ""));
    }

    // A folder where a value's file goes makes every write of that value fail.
    std::filesystem::path ValueFile(const std::string& key, const std::string& value) const {
        return Registry() / "HKCU" / key / ("=" + value);
    }

    // PAC with automatic detection on the LAN, and two entries with settings of their own.
    void CorporateStart() {
        WritePhoneBook({"Office VPN", "Дом"});
        SetLan(Options(13, "", "", "http://wpad.corp/proxy.pac"));
        SetEntry("Office VPN", Options(3, "10.0.0.1:3128", "*.corp", ""));
        SetEntry("Дом", Options(5, "", "", "http://home/pac"));
    }
};

constexpr const char* kSettingsFolder =
    "software/microsoft/windows/currentversion/internet settings";

TEST_F(SysproxyEntries, EachEntryComesBackWithItsOwnSettings) {
    CorporateStart();
    const UserProxy before = ReadUser();
    const std::set<std::string> stored = StoredProxyValueNames();
    ASSERT_EQ(before.entries.size(), 2u);

    const ProxyOpResult applied = ApplySystemProxy(kEntryPort, kEntryBypass);
    ASSERT_TRUE(applied.ok) << applied.detail;
    EXPECT_THAT(applied.detail, HasSubstr("op=ras_entry_non_ascii err=0"));
    const UserProxy during = ReadUser();
    EXPECT_EQ(during.pac, "");
    for (const SavedEntry& entry : during.entries) {
        EXPECT_EQ(entry.options.flags, 3u) << entry.name;
        EXPECT_EQ(entry.options.server, "127.0.0.1:36600") << entry.name;
        EXPECT_EQ(entry.options.autoConfigUrl, "") << entry.name;
    }

    ASSERT_EQ(RestoreSystemProxy({kEntryPort}, RestoreTrust::live).code, "restored");
    EXPECT_EQ(ReadUser(), before);
    EXPECT_EQ(StoredProxyValueNames(), stored) << "an entry's text it never had stays absent";
    ProxySnapshot lan;
    ASSERT_TRUE(ReadProxySnapshot(lan));
    EXPECT_EQ(lan.connFlags, 13u);
}

// An entry the apply cannot point at us fails it with the entry's name: a connection left direct
// must not pass for one on our proxy. Nothing of ours stays on the LAN or the other entries.
TEST_F(SysproxyEntries, AnEntryThatCannotBeSetFailsTheApplyWithItsName) {
    const std::string connections = std::string(kSettingsFolder) + "/connections";
    struct Case {
        const char* what;
        std::string name;
        std::string obstacle;  // a value of the entry whose writes fail; empty: none
    } cases[] = {
        // A name this long cannot be stored, as a real entry can refuse its options.
        {"name too long", std::string(256, 'x'), ""},
        {"flags unwritable", "PPPoE", "flags@ras:pppoe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WritePhoneBook({"Office VPN", c.name, "Lab"});
        SetLan(Options(1, "", "", ""));
        if (!c.obstacle.empty())
            std::filesystem::create_directories(ValueFile(connections, c.obstacle));
        const ProxyOpResult result = ApplySystemProxy(kEntryPort, kEntryBypass);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.code, "entry_apply_failed");
        EXPECT_THAT(result.detail, HasSubstr("op=ras_apply"));
        EXPECT_THAT(result.detail, HasSubstr("entry=" + c.name + " "));
        ProxySnapshot live;
        ASSERT_TRUE(ReadProxySnapshot(live));
        EXPECT_NE(ClassifyLiveProxy(live, kEntryPort), LiveProxyOwner::ours);
        for (const SavedEntry& entry : ReadUser().entries)
            EXPECT_NE(entry.options.server, "127.0.0.1:36600") << entry.name;

        if (!c.obstacle.empty()) std::filesystem::remove(ValueFile(connections, c.obstacle));
        RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
    }
}

// The guard watches every entry the apply wrote, not the LAN alone: an entry taken back is a
// proxy no longer ours, and the guard points it back.
TEST_F(SysproxyEntries, TheGuardWatchesEveryEntryTheApplyWrote) {
    WritePhoneBook({"Office VPN", "Lab"});
    ASSERT_TRUE(ApplySystemProxy(kEntryPort, kEntryBypass).ok);
    EXPECT_TRUE(IsProxyOurs(kEntryPort));
    SetEntry("Lab", Options(1, "", "", ""));
    EXPECT_FALSE(IsProxyOurs(kEntryPort));
    ProxyGuardState state;
    std::vector<std::string> lines;
    EXPECT_TRUE(
        ProxyGuardPollTick(state, true, IsProxyOurs(kEntryPort), kEntryPort, kEntryBypass, lines));
    EXPECT_TRUE(IsProxyOurs(kEntryPort));
    EXPECT_EQ(RestoreSystemProxy({kEntryPort}, RestoreTrust::live).code, "restored");
}

// The poll's kept verdict follows the phone book too: an entry taken back, and a new entry left
// direct, each show at the next poll; so does a PAC address set beside our proxy.
TEST_F(SysproxyEntries, AKeptVerdictSeesEntriesTakenAndAdded) {
    WritePhoneBook({"Office VPN", "Lab"});
    ASSERT_TRUE(ApplySystemProxy(kEntryPort, kEntryBypass).ok);
    ProxyOursWatch watch;
    EXPECT_TRUE(IsProxyOurs(kEntryPort, watch));
    EXPECT_TRUE(IsProxyOurs(kEntryPort, watch));
    SetEntry("Lab", Options(1, "", "", ""));
    EXPECT_FALSE(IsProxyOurs(kEntryPort, watch));
    ASSERT_TRUE(ReassertSystemProxy(kEntryPort, kEntryBypass).ok);
    EXPECT_TRUE(IsProxyOurs(kEntryPort, watch));
    EXPECT_TRUE(IsProxyOurs(kEntryPort, watch));

    WritePhoneBook({"Office VPN", "Lab", "Hotel Wi-Fi"});
    EXPECT_FALSE(IsProxyOurs(kEntryPort, watch));
    ASSERT_TRUE(ReassertSystemProxy(kEntryPort, kEntryBypass).ok);
    EXPECT_TRUE(IsProxyOurs(kEntryPort, watch));

    // A PAC address set beside our proxy (what Wine's options cannot set).
    SetString(u"AutoConfigURL", "http://wpad.corp/proxy.pac");
    EXPECT_FALSE(IsProxyOurs(kEntryPort, watch));
    EXPECT_EQ(RestoreSystemProxy({kEntryPort}, RestoreTrust::live).code, "restored");
}

TEST_F(SysproxyEntries, AnOversizedPhoneBookIsSkippedSilently) {
    std::vector<std::string> names;
    for (int i = 0; i < 64040; ++i) names.push_back("e" + std::to_string(i));
    WritePhoneBook(names);
    const ProxyOpResult result = ApplySystemProxy(kEntryPort, kEntryBypass);
    EXPECT_TRUE(result.ok);
    EXPECT_THAT(result.detail, testing::Not(HasSubstr("ras")));
}

TEST_F(SysproxyEntries, AProxyLeftOnOurPortWithoutABackupIsBackedUpAllTheSame) {
    // Our port with nothing to say what was there before: the bypass list and PAC address are
    // still the user's and must come back.
    SetLan(Options(3, "127.0.0.1:36601", "*.corp", ""));
    SetString(u"ProxyOverride", "*.corp");
    SetString(u"AutoConfigURL", "http://wpad.corp/proxy.pac");
    ASSERT_TRUE(ApplySystemProxy(kEntryPort, kEntryBypass).ok);
    EXPECT_TRUE(platform::files::Query(BackupPath()).exists);

    EXPECT_EQ(RestoreSystemProxy({kEntryPort}, RestoreTrust::live).code, "restored");
    const UserProxy after = ReadUser();
    EXPECT_EQ(after.enable, 0u);  // never back to a port where nothing listens
    EXPECT_EQ(after.server, "");
    EXPECT_EQ(after.override, "*.corp");
    EXPECT_EQ(after.pac, "http://wpad.corp/proxy.pac");
}

// Our LAN write fails half-way, and so does the rollback's; the PAC address the values hold
// comes back at once, and the next repair finds the rest.
TEST_F(SysproxyEntries, AFailedLanWriteRollsBackEverythingIncludingThePac) {
    CorporateStart();
    const UserProxy before = ReadUser();
    const std::filesystem::path obstacle = ValueFile(kSettingsFolder, "proxyserver");
    std::filesystem::create_directories(obstacle);
    const ProxyOpResult result = ApplySystemProxy(kEntryPort, kEntryBypass);
    EXPECT_EQ(result.code, "wininet_failed");
    EXPECT_THAT(result.detail, HasSubstr("op=lan_apply"));
    EXPECT_THAT(result.detail, EndsWith("rollback=restore_failed"));
    EXPECT_EQ(ReadUser().entries, before.entries) << "no entry was ours to change";
    EXPECT_EQ(ReadUser().pac, before.pac);

    std::filesystem::remove(obstacle);
    const ProxyOpResult repaired = RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
    EXPECT_TRUE(repaired.ok) << repaired.detail;
    EXPECT_EQ(ReadUser(), before);
    EXPECT_FALSE(platform::files::Query(BackupPath()).exists) << repaired.detail;
}

TEST_F(SysproxyEntries, AFailedRestoreKeepsEverythingForTheNextOne) {
    SetLan(Options(3, "proxy.corp:3128", "*.corp", ""));
    ASSERT_TRUE(ApplySystemProxy(kEntryPort, kEntryBypass).ok);

    // A folder in the value's place: only that write is refused.
    std::filesystem::remove(ValueFile(kSettingsFolder, "proxyoverride"));
    std::filesystem::create_directories(ValueFile(kSettingsFolder, "proxyoverride"));
    const ProxyOpResult failed = RestoreSystemProxy({kEntryPort}, RestoreTrust::live);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.code, "restore_failed");
    EXPECT_THAT(failed.detail, HasSubstr("op=lan_apply"));
    EXPECT_THAT(failed.detail, HasSubstr("op=reg_write"));
    EXPECT_TRUE(platform::files::Query(BackupPath()).exists);
    EXPECT_TRUE(RunOnceValue());
    EXPECT_TRUE(IsCrashSnapshotArmed());
}

// What a crash image that wrote the values alone leaves: the values the user's, the LAN's own
// options still ours, with the proxy on. (Wine keeps no options apart from the values.)
void PutValuesBackAlone() {
    ProxySnapshot backup;
    int32_t port = 0;
    std::string detail;
    ASSERT_EQ(ReadBackupFile(backup, port, detail), BackupState::valid);
    ASSERT_TRUE(WriteRegOps(RestoredPlan(backup).regOps, detail)) << detail;
    DisarmCrashSnapshot();
}

TEST_F(SysproxyEntries, TheNextStartFinishesARestoreOfTheValuesAlone) {
    const UserProxy before = ReadUser();
    ASSERT_EQ(before.lan.flags, kProxyTypeDirect);
    ASSERT_TRUE(ApplySystemProxy(kEntryPort, kEntryBypass).ok);
    PutValuesBackAlone();
    ASSERT_EQ(ReadUser().lan.flags, kProxyTypeDirect | kProxyTypeProxy);

    const ProxyOpResult repaired = RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
    EXPECT_TRUE(repaired.ok) << repaired.detail;
    EXPECT_EQ(repaired.code, "restored");
    EXPECT_EQ(ReadUser(), before);
    EXPECT_FALSE(platform::files::Query(BackupPath()).exists);
    EXPECT_FALSE(RunOnceValue());
}

TEST_F(SysproxyEntries, OurFlagLeftOnTheLanIsNeverBackedUp) {
    const UserProxy before = ReadUser();
    ASSERT_TRUE(ApplySystemProxy(kEntryPort, kEntryBypass).ok);
    PutValuesBackAlone();
    DeleteBackupFile();  // nothing left to tell what the flags were

    ASSERT_TRUE(ApplySystemProxy(kEntryPort, kEntryBypass).ok);
    ProxySnapshot backup;
    int32_t port = 0;
    std::string detail;
    ASSERT_EQ(ReadBackupFile(backup, port, detail), BackupState::valid);
    EXPECT_FALSE(backup.hasConnFlags && (backup.connFlags & kProxyTypeProxy)) << backup.connFlags;
    EXPECT_EQ(RestoreSystemProxy({kEntryPort}, RestoreTrust::live).code, "restored");
    EXPECT_EQ(ReadUser(), before);
}

TEST_F(SysproxyEntries, AfterACrashEveryEntryIsTheUsersAgain) {
    CorporateStart();
    const UserProxy before = ReadUser();
    const std::set<std::string> stored = StoredProxyValueNames();
    ASSERT_TRUE(ApplySystemProxy(kEntryPort, kEntryBypass).ok);
    EmergencyProxyRestore();
    EXPECT_EQ(ReadUser(), before);
    EXPECT_EQ(StoredProxyValueNames(), stored);
    EXPECT_FALSE(RunOnceValue());

    const ProxyOpResult repaired = RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
    EXPECT_EQ(repaired.code, "skip_no_proxy");
    EXPECT_THAT(repaired.detail, HasSubstr("backup=spent"));
    EXPECT_FALSE(platform::files::Query(BackupPath()).exists);
}

TEST_F(SysproxyEntries, EntriesLeftOnOurPortAreRestoredAtTheNextStart) {
    CorporateStart();
    const UserProxy before = ReadUser();
    ASSERT_TRUE(ApplySystemProxy(kEntryPort, kEntryBypass).ok);
    EmergencyProxyRestore();
    // As a crash image that knew no entries left them.
    SetEntry("Office VPN", Options(3, "127.0.0.1:36600", "localhost", ""));

    const ProxyOpResult repaired = RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
    EXPECT_EQ(repaired.code, "skip_no_proxy");
    EXPECT_THAT(repaired.detail, HasSubstr("stray_entry=restored"));
    EXPECT_EQ(ReadUser(), before);
    EXPECT_FALSE(platform::files::Query(BackupPath()).exists);
}

// More entries than the crash image holds: it puts back those it has and leaves the log-on
// restore armed for the rest.
TEST_F(SysproxyEntries, EntriesBeyondTheCrashImageAreLeftToTheNextStart) {
    TwelveEntriesOnTheUsersProxy();
    const UserProxy before = ReadUser();
    ASSERT_TRUE(ApplySystemProxy(kEntryPort, kEntryBypass).ok);
    EmergencyProxyRestore();
    EXPECT_TRUE(RunOnceValue());
    EXPECT_EQ(ReadUser().lan, before.lan);

    RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
    EXPECT_EQ(ReadUser(), before);
    EXPECT_FALSE(platform::files::Query(BackupPath()).exists);
    EXPECT_FALSE(RunOnceValue());
}

// At the next start the phone book cannot be read for a moment: until every entry was read and
// put back, the backup, the crash image's log-on restore and the entries' own proxies stay.
TEST_F(SysproxyEntries, AnUnreadablePhoneBookNeverSpendsTheBackup) {
    for (const std::string how : {"a folder in its place", "no phone-book library"}) {
        TwelveEntriesOnTheUsersProxy();
        const UserProxy before = ReadUser();
        ASSERT_TRUE(ApplySystemProxy(kEntryPort, kEntryBypass).ok);
        EmergencyProxyRestore();
        ASSERT_TRUE(RunOnceValue()) << how;

        const std::filesystem::path book = Registry() / "phonebook.txt";
        std::filesystem::rename(book, Registry() / "phonebook.aside");
        if (how == "a folder in its place") std::filesystem::create_directories(book);
        const ProxyOpResult unread = RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
        EXPECT_THAT(unread.detail, testing::Not(HasSubstr("backup=spent"))) << how;
        EXPECT_TRUE(platform::files::Query(BackupPath()).exists) << how << ": " << unread.detail;
        EXPECT_TRUE(RunOnceValue()) << how;

        std::filesystem::remove_all(book);
        std::filesystem::rename(Registry() / "phonebook.aside", book);
        const ProxyOpResult repaired = RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
        EXPECT_TRUE(repaired.ok) << how << ": " << repaired.detail;
        EXPECT_EQ(ReadUser(), before) << how;
        EXPECT_FALSE(platform::files::Query(BackupPath()).exists) << how;
        EXPECT_FALSE(RunOnceValue()) << how;
    }
}

// The rule the LAN follows holds for each entry, on every way out: it goes back only while it
// still points at our port. One another program set while fast mode was on, and one made since,
// are theirs.
TEST_F(SysproxyEntries, AnEntryAnotherProgramSetWhileOnIsLeftAlone) {
    for (const std::string way : {"quit", "crash"}) {
        WritePhoneBook({"Office VPN", "Lab"});
        SetLan(Options(1, "", "", ""));
        SetEntry("Office VPN", Options(1, "", "", ""));
        SetEntry("Lab", Options(3, "10.0.0.1:3128", "*.lab", ""));
        UserProxy expected = ReadUser();
        ASSERT_TRUE(ApplySystemProxy(kEntryPort, kEntryBypass).ok) << way;

        SetEntry("Office VPN", Options(3, "10.9.9.9:8080", "<local>", ""));
        WritePhoneBook({"Office VPN", "Lab", "New"});
        SetEntry("New", Options(3, "10.7.7.7:1080", "", ""));
        if (way == "quit") {
            EXPECT_EQ(RestoreSystemProxy({kEntryPort}, RestoreTrust::live).code, "restored");
        } else {
            EmergencyProxyRestore();
            EXPECT_TRUE(RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence).ok);
        }
        expected.entries = {{"Office VPN", Options(3, "10.9.9.9:8080", "<local>", "")},
                            expected.entries[1],
                            {"New", Options(3, "10.7.7.7:1080", "", "")}};
        for (auto& entry : expected.entries) {
            entry.options.hasServer = entry.options.hasBypass = entry.options.hasPac = true;
        }
        EXPECT_EQ(ReadUser(), expected) << way;
        EXPECT_FALSE(platform::files::Query(BackupPath()).exists) << way;
        EXPECT_FALSE(RunOnceValue()) << way;
    }
}

// The guard's re-apply takes an entry the backup never saw (one added while fast mode is on, or
// one the phone book did not give at the first apply) only once its own options are in the
// backup and the crash image: on every way out it gets them back, as the LAN gets back what the
// program that took it set.
TEST_F(SysproxyEntries, AReapplyBacksUpEntriesTheBackupNeverSaw) {
    struct Case {
        const char* name;
        bool unreadAtFirst;
        bool crash;
    } cases[] = {
        {"added while on, quit", false, false},
        {"added while on, crash", false, true},
        {"phone book unread at first, quit", true, false},
    };
    const std::filesystem::path book = Registry() / "phonebook.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Registry());
        DeleteBackupFile();
        SetLan(Options(1, "", "", ""));
        if (c.unreadAtFirst) {
            WritePhoneBook({"Lab"});
            SetEntry("Lab", Options(9, "", "", ""));
        } else {
            WritePhoneBook({"Office VPN"});
            SetEntry("Office VPN", Options(3, "10.0.0.1:3128", "*.corp", ""));
        }
        const UserProxy first = ReadUser();
        if (c.unreadAtFirst) {
            std::filesystem::rename(book, Registry() / "phonebook.aside");
            std::filesystem::create_directories(book);
        }
        ASSERT_TRUE(ApplySystemProxy(kEntryPort, kEntryBypass).ok);
        UserProxy expected = first;
        if (c.unreadAtFirst) {
            std::filesystem::remove_all(book);
            std::filesystem::rename(Registry() / "phonebook.aside", book);
        } else {
            WritePhoneBook({"Office VPN", "Home VPN"});
            SetEntry("Home VPN", Options(3, "10.9.9.9:8080", "", ""));
            expected.entries.push_back({"Home VPN", Options(3, "10.9.9.9:8080", "", "")});
            expected.entries.back().options.hasBypass = expected.entries.back().options.hasPac =
                true;
        }

        // Another program takes the LAN; the guard puts ours back, on every entry. What that
        // program set is the LAN's latest value not ours: that comes back, without the bypass
        // list of ours it left alone.
        SetLan(Options(3, "10.5.5.5:3128", "", ""));
        const UserProxy taken = ReadUser();
        expected.enable = taken.enable;
        expected.server = taken.server;
        expected.pac = taken.pac;
        expected.lan = taken.lan;
        expected.lan.bypass = first.lan.bypass;
        const ProxyOpResult reasserted = ReassertSystemProxy(kEntryPort, kEntryBypass);
        ASSERT_TRUE(reasserted.ok) << reasserted.detail;
        EXPECT_THAT(reasserted.detail, HasSubstr("backup=updated"));
        for (const SavedEntry& entry : ReadUser().entries) {
            EXPECT_TRUE(EntryIsOurs(entry.options, {kEntryPort})) << entry.name;
        }

        if (c.crash) {
            EmergencyProxyRestore();
            EXPECT_EQ(ReadUser(), expected) << "the crash image knew the new entry";
            EXPECT_FALSE(RunOnceValue());
            EXPECT_TRUE(RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence).ok);
        } else {
            const ProxyOpResult restored = RestoreSystemProxy({kEntryPort}, RestoreTrust::live);
            EXPECT_EQ(restored.code, "restored") << restored.detail;
        }
        EXPECT_EQ(ReadUser(), expected);
        EXPECT_FALSE(platform::files::Query(BackupPath()).exists);
    }
}

// Entries that cannot be read are left as they are; an "ok" apply says so, for the status.
TEST_F(SysproxyEntries, AnApplyThatLeftEntriesAsTheyWereSaysSo) {
    const std::filesystem::path book = Registry() / "phonebook.txt";
    for (const std::string how : {"all read", "phone book unreadable"}) {
        SCOPED_TRACE(how);
        std::filesystem::remove_all(Registry());
        DeleteBackupFile();
        WritePhoneBook({"Office VPN"});
        SetEntry("Office VPN", Options(3, "10.0.0.1:3128", "", ""));
        if (how != "all read") {
            std::filesystem::remove(book);
            std::filesystem::create_directories(book);
        }
        const ProxyOpResult applied = ApplySystemProxy(kEntryPort, kEntryBypass);
        ASSERT_TRUE(applied.ok) << applied.detail;
        EXPECT_EQ(applied.detail.find(kDialUpsLeftNote) != std::string::npos, how != "all read")
            << applied.detail;
        ASSERT_EQ(RestoreSystemProxy({kEntryPort}, RestoreTrust::live).code, "restored");
    }
}

// One entry whose options cannot be read (its stored flags are no number) holds back nothing but
// itself: the readable entries a crash left on our port go back at the next start, and only the
// backup and the log-on restore stay for it, until it can be read.
TEST_F(SysproxyEntries, OneUnreadableEntryHoldsBackOnlyItself) {
    TwelveEntriesOnTheUsersProxy();
    const UserProxy before = ReadUser();
    ASSERT_TRUE(ApplySystemProxy(kEntryPort, kEntryBypass).ok);
    EmergencyProxyRestore();
    std::vector<std::string> left;
    for (const SavedEntry& entry : ReadUser().entries) {
        if (EntryIsOurs(entry.options, {kEntryPort})) left.push_back(entry.name);
    }
    ASSERT_GE(left.size(), 2u) << "the crash image leaves some entries on our port";
    const std::string broken = left.back();
    platform::registry::Key connections;
    ASSERT_EQ(connections.Create(platform::registry::Hive::currentUser,
                                 u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
                                 u"Settings\\Connections",
                                 platform::registry::kSetValue),
              0u);
    const std::u16string flags = u"flags@ras:" + runner::Utf8ToWide(broken);
    const char16_t text[] = u"x";
    ASSERT_EQ(connections.Set(flags.c_str(), platform::registry::kTypeString,
                              reinterpret_cast<const uint8_t*>(text), sizeof text),
              0u);

    const ProxyOpResult repaired = RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
    EXPECT_THAT(repaired.detail, HasSubstr("stray_entry=restored"));
    EXPECT_THAT(repaired.detail, HasSubstr("entries_unread=1"));
    EXPECT_THAT(repaired.detail, HasSubstr("backup=kept"));
    UserProxy expected = before;
    expected.entries.erase(std::remove_if(expected.entries.begin(), expected.entries.end(),
                                          [&](const SavedEntry& e) { return e.name == broken; }),
                           expected.entries.end());
    EXPECT_EQ(ReadUser(), expected) << "every readable entry is the user's again";
    EXPECT_TRUE(platform::files::Query(BackupPath()).exists);
    EXPECT_TRUE(RunOnceValue());

    // Readable again, and still on our port: it goes back, and with it the backup.
    SetEntry(broken, Options(3, "127.0.0.1:36600", "localhost", ""));
    const ProxyOpResult finished = RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
    EXPECT_TRUE(finished.ok) << finished.detail;
    EXPECT_EQ(ReadUser(), before);
    EXPECT_FALSE(platform::files::Query(BackupPath()).exists) << finished.detail;
    EXPECT_FALSE(RunOnceValue());
}

// A backup of a port no longer ours that nothing points at is deleted, but only once the entries
// it saved are back: one still on that port whose write fails keeps it.
TEST_F(SysproxyEntries, AStaleBackupStaysWhileItsEntriesAreNotBack) {
    WritePhoneBook({"Old VPN"});
    SetEntry("Old VPN", Options(3, "127.0.0.1:1080", "localhost", ""));
    ProxySnapshot old;
    old.hasEnable = true;
    old.entries = {{"Old VPN", Options(3, "10.0.0.1:3128", "", "")}};
    std::string detail;
    ASSERT_TRUE(WriteBackupFile(old, 1080, detail)) << detail;
    std::filesystem::create_directories(
        ValueFile(std::string(kSettingsFolder) + "/connections", "pac@ras:old vpn"));

    ProxyOpResult result = RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
    EXPECT_EQ(result.code, "restore_failed") << "an entry left on our port is a failed restore";
    EXPECT_THAT(result.detail, HasSubstr("backup=kept"));
    EXPECT_THAT(result.detail, testing::Not(HasSubstr("legacy_backup_stale=deleted")));
    EXPECT_TRUE(platform::files::Query(BackupPath()).exists);

    std::filesystem::remove_all(
        ValueFile(std::string(kSettingsFolder) + "/connections", "pac@ras:old vpn"));
    SetEntry("Old VPN", Options(3, "127.0.0.1:1080", "localhost", ""));
    result = RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
    EXPECT_THAT(result.detail, HasSubstr("legacy_backup_stale=deleted")) << result.detail;
    EXPECT_FALSE(platform::files::Query(BackupPath()).exists);
    EXPECT_EQ(ReadUser().entries.at(0).options.server, "10.0.0.1:3128");
}

// "Proxy off" written to the value alone leaves the LAN's proxy flag on; only that bit is
// dropped, automatic detection comes back.
TEST_F(SysproxyEntries, AutomaticDetectionSurvivesAStaleProxyFlag) {
    SetLan(Options(11, "proxy.corp:3128", "", ""));
    SetDword(u"ProxyEnable", 0);
    UserProxy expected = ReadUser();
    ASSERT_EQ(expected.lan.flags, 11u);
    ASSERT_TRUE(ApplySystemProxy(kEntryPort, kEntryBypass).ok);
    EXPECT_EQ(RestoreSystemProxy({kEntryPort}, RestoreTrust::live).code, "restored");
    expected.lan.flags = 9;
    EXPECT_EQ(ReadUser(), expected);
}

}  // namespace

namespace {

// Settings that refuse every change (a policy, security software): the restore says what it left
// on our port; the start's failed repair reaches the status poll, and a disable while off tries
// it again, until the settings take changes.
TEST_F(SysproxyEntries, ARestoreTheSettingsRefuseIsToldAndTriedAgain) {
    SetLan(Options(3, "proxy.corp:3128", "*.corp", ""));
    const UserProxy before = ReadUser();
    ASSERT_TRUE(ApplySystemProxy(kEntryPort, kEntryBypass).ok);
    DisarmCrashSnapshot();  // the process ended
    const std::filesystem::path readOnly = Registry() / "HKCU" / kSettingsFolder / ".readonly";
    std::ofstream(readOnly).put('\n');

    const ProxyOpResult repair = RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
    EXPECT_EQ(repair.code, "restore_failed");
    EXPECT_THAT(repair.detail, HasSubstr("backup=kept"));
    EXPECT_EQ(ConnectionLeftOnUs(), "127.0.0.1:36600");
    NoteStartupRepairFailed();
    EXPECT_TRUE(FastModePoll().proxyLeftBehind);
    EXPECT_FALSE(FastModeDisable().ok);
    EXPECT_TRUE(FastModePoll().proxyLeftBehind);

    std::filesystem::remove(readOnly);
    const FastModeReply retried = FastModeDisable();
    EXPECT_TRUE(retried.ok) << retried.code << " " << retried.detail;
    EXPECT_FALSE(FastModePoll().proxyLeftBehind);
    EXPECT_EQ(ConnectionLeftOnUs(), "");
    EXPECT_EQ(ReadUser(), before);
    EXPECT_FALSE(platform::files::Query(BackupPath()).exists);
}

}  // namespace
