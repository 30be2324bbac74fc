#include <gmock/gmock.h>

#include <functional>
#include <string>

#include "platform/files.h"
#include "runner/fastmode/fast_mode.h"
#include "runner/fastmode/fault_support.h"
#include "runner/fastmode/sysproxy_apply.h"
#include "runner/fastmode/sysproxy_backup.h"
#include "runner/fastmode/sysproxy_guard.h"
#include "runner/fastmode/sysproxy_steps.h"
#include "runner/fastmode/sysproxy_store.h"

using namespace runner::fastmode;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr int32_t kPort = 36600;
const std::vector<std::string> kBypass = {"example.org"};

struct StartState {
    const char* name;
    bool manual;
};

class ApplyRestore : public SysproxyStore, public testing::WithParamInterface<StartState> {
  protected:
    void SetUp() override {
        if (GetParam().manual) {
            SetLan(Options(3, "proxy.corp:3128", "*.corp;<local>", ""));
            SetString(u"ProxyOverride", "*.corp;<local>");
        }
    }
};

TEST_P(ApplyRestore, ApplyThenRestoreBringsBackWhatWasThere) {
    const UserProxy before = ReadUser();
    const std::set<std::string> stored = StoredProxyValueNames();

    const ProxyOpResult applied = ApplySystemProxy(kPort, kBypass);
    ASSERT_TRUE(applied.ok) << applied.code << " " << applied.detail;
    EXPECT_EQ(applied.code, "ok");
    EXPECT_THAT(applied.detail, HasSubstr("logon_restore=armed"));
    EXPECT_THAT(applied.detail, EndsWith("policy=policy_ok"));
    EXPECT_TRUE(IsProxyOurs(kPort));
    EXPECT_TRUE(IsCrashSnapshotArmed());
    EXPECT_EQ(RunOnceValue(), LogonRestoreCommand(runner::WideToUtf8(runner::ExePath())));
    EXPECT_TRUE(platform::files::Query(BackupPath()).exists);

    const ProxyOpResult restored = RestoreSystemProxy({kPort}, RestoreTrust::live);
    ASSERT_TRUE(restored.ok) << restored.code << " " << restored.detail;
    EXPECT_EQ(restored.code, "restored");
    EXPECT_THAT(restored.detail, HasSubstr("port=36600 port_src=backup trust=live"));
    EXPECT_EQ(ReadUser(), before);
    // Exactly what was there: no value left behind that the user did not have, empty or not.
    EXPECT_EQ(StoredProxyValueNames(), stored);
    EXPECT_FALSE(platform::files::Query(BackupPath()).exists);
    EXPECT_FALSE(RunOnceValue());
    EXPECT_FALSE(IsCrashSnapshotArmed());
    // Nothing of ours is left: a second restore finds nothing to do.
    EXPECT_EQ(RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence).code,
              before.enable == 1 ? "skip_foreign" : "skip_no_proxy");
}

// A crash or the end of the session with fast mode on: the crash image puts back everything a
// program may read, and the next start finds the job done.
TEST_P(ApplyRestore, TheCrashImageBringsBackWhatWasThere) {
    const UserProxy before = ReadUser();
    ASSERT_TRUE(ApplySystemProxy(kPort, kBypass).ok);
    EmergencyProxyRestore();
    EXPECT_EQ(ReadUser(), before);
    EXPECT_FALSE(RunOnceValue());

    const ProxyOpResult repaired = RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
    EXPECT_TRUE(repaired.ok) << repaired.detail;
    EXPECT_EQ(repaired.code, before.enable == 1 ? "skip_foreign" : "skip_no_proxy");
    EXPECT_THAT(repaired.detail, HasSubstr("backup=spent"));
    EXPECT_EQ(ReadUser(), before);
    EXPECT_FALSE(platform::files::Query(BackupPath()).exists);

    // One more connect and disconnect takes nothing of ours for the user's.
    ASSERT_TRUE(ApplySystemProxy(kPort, kBypass).ok);
    EXPECT_EQ(RestoreSystemProxy({kPort}, RestoreTrust::live).code, "restored");
    EXPECT_EQ(ReadUser(), before);
}

INSTANTIATE_TEST_SUITE_P(From, ApplyRestore,
                         testing::Values(StartState{"nothing", false}, StartState{"manual", true}),
                         [](const auto& param) { return std::string(param.param.name); });

class Sysproxy : public SysproxyStore {};

TEST_F(Sysproxy, RefusedApplyTouchesNothing) {
    SetLan(Options(3, "proxy.corp:3128", "", ""));
    const UserProxy before = ReadUser();
    for (int32_t port : {0, 65536}) {
        const ProxyOpResult result = ApplySystemProxy(port, kBypass);
        EXPECT_EQ(result.code, "bad_port");
        EXPECT_EQ(result.detail, "");
    }
    EXPECT_FALSE(platform::files::Query(BackupPath()).exists);

    // A backup folder that cannot be made: no backup, so no change.
    ScopedEnv missing(platform::env::kLocalAppDataVar, LocalFolder() + kSep + u"missing");
    const ProxyOpResult result = ApplySystemProxy(kPort, kBypass);
    EXPECT_EQ(result.code, "backup_write_failed");
    EXPECT_THAT(result.detail, HasSubstr("op=backup_mkdir"));
    EXPECT_EQ(ReadUser(), before);
    EXPECT_FALSE(RunOnceValue());
}

TEST_F(Sysproxy, AProxyLeftOnOurPortKeepsTheBackupFromBefore) {
    SetLan(Options(3, "proxy.corp:3128", "*.corp", ""));
    SetString(u"ProxyOverride", "*.corp");
    const UserProxy before = ReadUser();
    ASSERT_TRUE(ApplySystemProxy(kPort, kBypass).ok);
    ProxySnapshot backup, again;
    int32_t port = 0;
    std::string detail;
    ASSERT_EQ(ReadBackupFile(backup, port, detail), BackupState::valid);

    // The process died: a new one starts fast mode again on another own port.
    DisarmCrashSnapshot();
    ASSERT_TRUE(ApplySystemProxy(36601, kBypass).ok);
    ASSERT_EQ(ReadBackupFile(again, port, detail), BackupState::valid);
    EXPECT_EQ(again, backup);
    EXPECT_EQ(port, 36601);
    EXPECT_EQ(RestoreSystemProxy({36601}, RestoreTrust::live).code, "restored");
    EXPECT_EQ(ReadUser(), before);
}

// Another program writes its own proxy right after ours.
void TakeOverAfterLanWrite(const char* step) {
    if (std::string(step) == "lan_apply") {
        platform::registry::Key key;
        key.Create(platform::registry::Hive::currentUser, kInternetSettingsKey,
                   platform::registry::kSetValue);
        const std::u16string server = u"10.1.1.1:8080";
        key.Set(u"ProxyServer", platform::registry::kTypeString,
                reinterpret_cast<const uint8_t*>(server.c_str()),
                static_cast<uint32_t>((server.size() + 1) * 2));
    }
}

TEST_F(Sysproxy, AFailedVerificationRollsBackToWhatWasThere) {
    SetLan(Options(3, "proxy.corp:3128", "*.corp", ""));
    SetString(u"ProxyOverride", "*.corp");
    const UserProxy before = ReadUser();
    SetSysproxyStepObserver(&TakeOverAfterLanWrite);
    const ProxyOpResult result = ApplySystemProxy(kPort, kBypass);
    SetSysproxyStepObserver(nullptr);

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.code, "verify_wrong_server");
    EXPECT_THAT(result.detail, EndsWith("policy=policy_ok rollback=restored"));
    EXPECT_EQ(ReadUser(), before);
    EXPECT_FALSE(platform::files::Query(BackupPath()).exists);
    EXPECT_FALSE(RunOnceValue());
    EXPECT_FALSE(IsCrashSnapshotArmed());
}

// What was up when the first of the user's values changed: a power cut there must find the
// backup on disk and the log-on restore armed.
std::string g_netsAtFirstWrite;

void NoteSafetyNets(const char* step) {
    if (!g_netsAtFirstWrite.empty() || std::string(step) != "lan_apply") return;
    g_netsAtFirstWrite = std::string("backup=") +
                         (platform::files::Query(BackupFilePath()).exists ? "1" : "0") +
                         " runonce=" + (SysproxyStore::RunOnceValue() ? "1" : "0") +
                         " image=" + (IsCrashSnapshotArmed() ? "1" : "0");
}

TEST_F(Sysproxy, TheSafetyNetsAreUpBeforeTheFirstChange) {
    SetLan(Options(3, "proxy.corp:3128", "*.corp", ""));
    g_netsAtFirstWrite.clear();
    SetSysproxyStepObserver(&NoteSafetyNets);
    const ProxyOpResult applied = ApplySystemProxy(kPort, kBypass);
    SetSysproxyStepObserver(nullptr);
    ASSERT_TRUE(applied.ok) << applied.detail;
    EXPECT_EQ(g_netsAtFirstWrite, "backup=1 runonce=1 image=1");
}

// Another program put back the user's own proxy, which the record holds already: the re-apply
// has nothing new to record, so the safety nets stay as they are.
TEST_F(Sysproxy, AReassertWithNothingNewToRecordLeavesTheSafetyNetsAlone) {
    SetLan(Options(3, "proxy.corp:3128", "*.corp", ""));
    ASSERT_TRUE(ApplySystemProxy(kPort, kBypass).ok);
    DisarmLogonRestore();
    SetLan(Options(3, "proxy.corp:3128", "*.corp", ""));
    EXPECT_FALSE(IsProxyOurs(kPort));

    const ProxyOpResult result = ReassertSystemProxy(kPort, kBypass);
    EXPECT_TRUE(result.ok) << result.detail;
    EXPECT_THAT(result.detail, Not(HasSubstr("logon_restore")));
    EXPECT_THAT(result.detail, EndsWith("policy=policy_ok"));
    EXPECT_TRUE(IsProxyOurs(kPort));
    EXPECT_FALSE(RunOnceValue());
}

TEST_F(Sysproxy, TheGuardPointsAStolenProxyBackAndLogsTheFirstAttempt) {
    ASSERT_TRUE(ApplySystemProxy(kPort, kBypass).ok);
    ProxyGuardState state;
    std::vector<std::string> lines;
    EXPECT_TRUE(ProxyGuardPollTick(state, true, IsProxyOurs(kPort), kPort, kBypass, lines));
    EXPECT_TRUE(lines.empty());

    SetString(u"ProxyServer", "10.1.1.1:8080");
    EXPECT_TRUE(ProxyGuardPollTick(state, true, IsProxyOurs(kPort), kPort, kBypass, lines));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], testing::StartsWith("[guard] sysproxy stolen -> reasserted: ok "
                                              "attempt=1 next_in_ticks=0"));
    EXPECT_TRUE(IsProxyOurs(kPort));

    // Off: the counters are held at zero and nothing is touched.
    SetString(u"ProxyServer", "10.1.1.1:8080");
    EXPECT_FALSE(ProxyGuardPollTick(state, false, IsProxyOurs(kPort), kPort, kBypass, lines));
    EXPECT_EQ(state, ProxyGuardState{});
    EXPECT_FALSE(IsProxyOurs(kPort));
}

// The poll keeps its verdict while nothing changes: each way the proxy stops being ours shows at
// the very next poll however many quiet ones came before, and so does the proxy coming back.
TEST_F(Sysproxy, AKeptVerdictSeesEachChangeAtTheNextPoll) {
    struct Row {
        const char* name;
        std::function<void()> take;
    };
    const Row rows[] = {
        {"another server", [] { SetString(u"ProxyServer", "10.1.1.1:8080"); }},
        {"the proxy off", [] { SetDword(u"ProxyEnable", 0); }},
        {"the LAN's options", [] { SetLan(Options(3, "10.2.2.2:3128", "", "")); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(ApplySystemProxy(kPort, kBypass).ok);
        ProxyOursWatch watch;
        for (int poll = 0; poll < 3; ++poll) EXPECT_TRUE(IsProxyOurs(kPort, watch));
        row.take();
        EXPECT_FALSE(IsProxyOurs(kPort, watch));
        EXPECT_FALSE(IsProxyOurs(kPort, watch)) << "and at the polls after it";
        ASSERT_TRUE(ReassertSystemProxy(kPort, kBypass).ok);
        EXPECT_TRUE(IsProxyOurs(kPort, watch));
        EXPECT_FALSE(IsProxyOurs(kPort + 1, watch)) << "a verdict holds for its own port";
        EXPECT_EQ(RestoreSystemProxy({kPort}, RestoreTrust::live).code, "restored");
        EXPECT_FALSE(IsProxyOurs(kPort, watch));
    }
}

struct EmergencyCase {
    const char* name;
    // What is in "ProxyServer" when the process dies.
    enum { ours, oursAsExpandString, foreign, missing, aNumber } server;
    bool writes;
};

class Emergency : public SysproxyStore, public testing::WithParamInterface<EmergencyCase> {};

TEST_P(Emergency, ReplaysOnlyWhileTheServerIsStillOurs) {
    SetLan(Options(3, "proxy.corp:3128", "*.corp", ""));
    SetString(u"ProxyOverride", "*.corp");
    const UserProxy before = ReadUser();
    ASSERT_TRUE(ApplySystemProxy(kPort, kBypass).ok);
    switch (GetParam().server) {
        case EmergencyCase::ours:
            break;
        case EmergencyCase::oursAsExpandString:
            SetString(u"ProxyServer", "127.0.0.1:36600", platform::registry::kTypeExpandString);
            break;
        case EmergencyCase::foreign:
            SetString(u"ProxyServer", "10.1.1.1:8080");
            break;
        case EmergencyCase::missing:
            DeleteValue(u"ProxyServer");
            break;
        case EmergencyCase::aNumber:
            SetDword(u"ProxyServer", 1);
            break;
    }
    const UserProxy died = ReadUser();

    EmergencyProxyRestore();
    if (GetParam().writes) {
        const UserProxy after = ReadUser();
        EXPECT_EQ(after.enable, before.enable);
        EXPECT_EQ(after.server, before.server);
        EXPECT_EQ(after.override, before.override);
        EXPECT_EQ(after.pac, before.pac);
        EXPECT_FALSE(RunOnceValue());
    } else {
        EXPECT_EQ(ReadUser(), died);
        EXPECT_TRUE(RunOnceValue());
    }
    // Once per arming.
    SetString(u"ProxyServer", "127.0.0.1:36600");
    EmergencyProxyRestore();
    EXPECT_EQ(ReadUser().server, "127.0.0.1:36600");
}

INSTANTIATE_TEST_SUITE_P(Server, Emergency,
                         testing::Values(EmergencyCase{"ours", EmergencyCase::ours, true},
                                         EmergencyCase{"oursAsExpandString",
                                                       EmergencyCase::oursAsExpandString, true},
                                         EmergencyCase{"foreign", EmergencyCase::foreign, false},
                                         EmergencyCase{"missing", EmergencyCase::missing, false},
                                         EmergencyCase{"aNumber", EmergencyCase::aNumber, false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(Sysproxy, AfterACompletedRestoreTheEmergencyRestoreDoesNothing) {
    ASSERT_TRUE(ApplySystemProxy(kPort, kBypass).ok);
    ASSERT_EQ(RestoreSystemProxy({kPort}, RestoreTrust::live).code, "restored");
    SetString(u"ProxyServer", "127.0.0.1:36600");
    SetDword(u"ProxyEnable", 1);
    EmergencyProxyRestore();
    EXPECT_EQ(ReadUser().server, "127.0.0.1:36600");
}

TEST_F(Sysproxy, AnOverrideTooLongForTheCrashImageLeavesItDisarmed) {
    const std::string longList(2048, 'a');
    SetLan(Options(3, "proxy.corp:3128", longList, ""));
    SetString(u"ProxyOverride", longList);
    const ProxyOpResult result = ApplySystemProxy(kPort, kBypass);
    EXPECT_TRUE(result.ok) << result.detail;
    EXPECT_FALSE(IsCrashSnapshotArmed());
    EXPECT_TRUE(RunOnceValue());
    EXPECT_EQ(RestoreSystemProxy({kPort}, RestoreTrust::live).code, "restored");
    EXPECT_EQ(ReadUser().override, longList);
}

TEST_F(Sysproxy, RestoreByEvidenceNeedsTheBackupToActOnOtherPorts) {
    SetDword(u"ProxyEnable", 1);
    SetString(u"ProxyServer", "127.0.0.1:36600");
    // No backup file: only the caller's own live port counts.
    EXPECT_EQ(RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence).code, "skip_foreign");
    EXPECT_EQ(ReadUser().server, "127.0.0.1:36600");
    const ProxyOpResult cleared = RestoreSystemProxy({kPort}, RestoreTrust::live);
    EXPECT_EQ(cleared.code, "cleared");
    EXPECT_THAT(cleared.detail, HasSubstr("port=36600 port_src=hint trust=live own=ours"));
    EXPECT_EQ(ReadUser().enable, 0u);
    EXPECT_EQ(ReadUser().server, "");
}

TEST_F(Sysproxy, ADamagedBackupStillLetsEvidenceFindTheThirdOwnPort) {
    ASSERT_TRUE(runner::MakeDirs(LocalFolder() + kSep + u"Halvenor"));
    auto file = platform::files::CreateForWrite(BackupPath());
    uint32_t written = 0;
    file.file->Write(reinterpret_cast<const uint8_t*>("garbage"), 7, written);
    file.file.reset();
    SetDword(u"ProxyEnable", 1);
    SetString(u"ProxyServer", "127.0.0.1:36602");
    const ProxyOpResult result = RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
    EXPECT_EQ(result.code, "cleared");
    EXPECT_THAT(result.detail, HasSubstr("op=backup_decode err=0"));
    EXPECT_THAT(result.detail, HasSubstr("port=36602 port_src=hint_extra trust=evidence"));
}

TEST_F(Sysproxy, AStaleBackupOfAForeignPortIsDeleted) {
    std::string detail;
    ProxySnapshot saved;
    saved.hasEnable = true;
    ASSERT_TRUE(WriteBackupFile(saved, 1080, detail)) << detail;
    const ProxyOpResult result = RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
    EXPECT_EQ(result.code, "skip_no_proxy");
    EXPECT_THAT(result.detail, EndsWith("legacy_backup_stale=deleted backup_port=1080"));
    EXPECT_FALSE(platform::files::Query(BackupPath()).exists);
}

struct PolicyCase {
    std::optional<uint32_t> userLock, machineLock, perUser;
    const char* code;
};

TEST_F(Sysproxy, PolicyTellsPerMachineAndLockedSettings) {
    const PolicyCase cases[] = {
        {{}, {}, {}, "policy_ok"},    {1, {}, {}, "policy_locked"},
        {{}, 1, {}, "policy_locked"}, {1, 2, {}, "policy_ok"},  // the larger value decides
        {0, 1, {}, "policy_locked"},  {{}, {}, 0, "policy_per_machine"},
        {{}, {}, 1, "policy_ok"},     {1, {}, 0, "policy_per_machine_and_locked"},
    };
    using platform::registry::Hive;
    auto put = [](Hive hive, const char16_t* path, const char16_t* name,
                  std::optional<uint32_t> value) {
        platform::registry::Key key;
        ASSERT_EQ(key.Create(hive, path, platform::registry::kSetValue), 0u);
        if (value) {
            key.Set(name, platform::registry::kTypeDword, reinterpret_cast<const uint8_t*>(&*value),
                    4);
        } else {
            key.Delete(name);
        }
    };
    const char16_t* lockKey = u"Software\\Policies\\Microsoft\\Internet Explorer\\Control Panel";
    const char16_t* machineKey =
        u"SOFTWARE\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    for (const PolicyCase& c : cases) {
        put(Hive::currentUser, lockKey, u"Proxy", c.userLock);
        put(Hive::localMachine, lockKey, u"Proxy", c.machineLock);
        put(Hive::localMachine, machineKey, u"ProxySettingsPerUser", c.perUser);
        std::string code;
        EXPECT_EQ(CheckProxyPolicy(&code), std::string(c.code) == "policy_ok");
        EXPECT_EQ(code, c.code);
    }
    put(Hive::currentUser, lockKey, u"Proxy", {});
    put(Hive::localMachine, lockKey, u"Proxy", {});
    put(Hive::localMachine, machineKey, u"ProxySettingsPerUser", {});
    // A lock written as a text past 2^32 still reads, as 1.
    {
        platform::registry::Key key;
        ASSERT_EQ(key.Create(Hive::currentUser, lockKey, platform::registry::kSetValue), 0u);
        const std::u16string text = u"4294967297";
        key.Set(u"Proxy", platform::registry::kTypeString,
                reinterpret_cast<const uint8_t*>(text.c_str()),
                static_cast<uint32_t>((text.size() + 1) * 2));
        std::string code;
        CheckProxyPolicy(&code);
        EXPECT_EQ(code, "policy_locked");
    }
    put(Hive::currentUser, lockKey, u"Proxy", {});
}

TEST_F(Sysproxy, LiveValuesAreReadAsWindowsStoresThem) {
    // A text of 1 to 10 digits, blanks around it, is present with its value modulo 2^32.
    const struct {
        const char* text;
        std::optional<uint32_t> value;
    } texts[] = {
        {" 1 ", 1u},
        {"on", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"4294967295", 4294967295u},
        {"4294967296", 0u},
        {"9999999999", 1410065407u},
        {"12345678901", std::nullopt},
    };
    ProxySnapshot snapshot;
    for (const auto& c : texts) {
        SetString(u"ProxyEnable", c.text);
        ASSERT_TRUE(ReadProxySnapshot(snapshot));
        EXPECT_EQ(snapshot.hasEnable ? std::optional(snapshot.enable) : std::nullopt, c.value)
            << c.text;
    }

    const uint32_t bigEndianOne = 0x01000000;
    SetDword(u"ProxyEnable", bigEndianOne, platform::registry::kTypeDwordBigEndian);
    ASSERT_TRUE(ReadProxySnapshot(snapshot));
    EXPECT_TRUE(snapshot.hasEnable && snapshot.enable == 1);

    SetString(u"ProxyServer", std::string(8191, 'a'));
    ASSERT_TRUE(ReadProxySnapshot(snapshot));
    EXPECT_EQ(snapshot.server.size(), 8191u);

    SetString(u"ProxyServer", std::string(8193, 'a'));
    std::string detail;
    EXPECT_FALSE(ReadProxySnapshot(snapshot, detail));
    EXPECT_EQ(detail, "op=read_snapshot err=0");
}

}  // namespace

namespace {

class BackupFile : public SysproxyStore {
  protected:
    void Put(const std::string& text) {
        ASSERT_TRUE(runner::MakeDirs(LocalFolder() + kSep + u"Halvenor"));
        auto file = platform::files::CreateForWrite(BackupPath());
        uint32_t written = 0;
        if (!text.empty()) {
            file.file->Write(reinterpret_cast<const uint8_t*>(text.data()),
                             static_cast<uint32_t>(text.size()), written);
        }
    }
};

TEST_F(BackupFile, WhatIsOnDiskDecidesTheState) {
    ProxySnapshot saved;
    saved.hasServer = true;
    saved.server = "a\\b\nc\r=;é";
    saved.hasConnFlags = true;
    saved.connFlags = 13;
    std::string detail;
    ASSERT_TRUE(WriteBackupFile(saved, 36600, detail));
    EXPECT_FALSE(platform::files::Query(BackupPath() + u".tmp").exists);
    ProxySnapshot read;
    int32_t port = 0;
    EXPECT_EQ(ReadBackupFile(read, port, detail), BackupState::valid);
    EXPECT_EQ(read, saved);
    EXPECT_EQ(port, 36600);
    EXPECT_EQ(detail, "");

    const std::string valid = "halvenor-sysproxy-backup 1\nport=36600\nend\n";
    struct Case {
        std::string text;
        BackupState state;
        const char* note;
    };
    const Case cases[] = {
        {"", BackupState::unusable, "op=backup_bad_size err=0"},
        {valid + std::string(262144 - valid.size(), '\n'), BackupState::valid, ""},
        {valid + std::string(262145 - valid.size(), '\n'), BackupState::unusable,
         "op=backup_bad_size err=0"},
        {"halvenor-sysproxy-backup 1\nport=0\nend\n", BackupState::unusable,
         "op=backup_decode err=0"},
    };
    for (const Case& c : cases) {
        Put(c.text);
        std::string notes;
        EXPECT_EQ(ReadBackupFile(read, port, notes), c.state) << c.text.size();
        EXPECT_EQ(notes, c.note) << c.text.size();
    }
    DeleteBackupFile();
    std::string notes;
    EXPECT_EQ(ReadBackupFile(read, port, notes), BackupState::absent);
    EXPECT_EQ(notes, "");
    ScopedEnv missing(platform::env::kLocalAppDataVar, LocalFolder() + kSep + u"missing");
    EXPECT_EQ(ReadBackupFile(read, port, notes), BackupState::absent);
    EXPECT_EQ(notes, "");
}

}  // namespace
