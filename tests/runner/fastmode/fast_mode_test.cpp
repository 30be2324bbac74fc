#include "runner/fastmode/fast_mode.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/sockets.h"
#include "runner/fastmode/core_config.h"
#include "runner/fastmode/stand_in.h"
#include "runner/fastmode/sysproxy_guard.h"
#include "runner/fastmode/sysproxy_record.h"
#include "runner/fastmode/sysproxy_steps.h"
#include "runner/fastmode/sysproxy_store.h"
#include "runner/startup.h"
#include "support/fast_mode_names.h"

// Fast mode on and off against the stand-in core and the user's proxy settings in the store.
// The state is the process's one: every test leaves it off and clean for the next (the Windows
// suite runs them all in one process).

using namespace runner::fastmode;
using namespace std::chrono_literals;
using stand_in::json;
using testing::HasSubstr;

namespace {

FastModeState& State() {
    return TheFastModeState();
}

template <class Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class FastMode : public SysproxyStore {
  protected:
    FastMode()
        : m_record(u"HALVENOR_STAND_IN_CORE_RECORD", (m_dir.path() / "record.jsonl").u16string()) {
        State().core.timings = stand_in::QuickTimings();
    }

    void TearDown() override {
        SetSysproxyStepObserver(nullptr);
        UnblockRestores();
        SetMachinePolicy(std::nullopt);
        // Only for a test that failed half-way: each one ends off by itself.
        if (State().on || State().core.process || State().pendingRestorePort) FastModeDisable();
        EXPECT_FALSE(State().on);
        EXPECT_FALSE(State().core.process) << "a core still runs";
        EXPECT_EQ(State().pendingRestorePort, 0);
        EXPECT_FALSE(State().running.load());
        State().pendingRestorePort = State().pendingFailStreak = State().pendingCooldown = 0;
        State().guard = ProxyGuardState{};
        State().core.timings = CoreTimings{};
        State().core.runnerDir.clear();
    }

    // A configuration as the app sends it, with the stand-in's faults. The control endpoint and
    // its secret let the core prove itself where the system names no listener's owner (Wine).
    static std::string Config(const json& faults = json::object()) {
        return json{{"log", {{"level", "warn"}}},
                    {"external_controller", "127.0.0.1:" + std::to_string(stand_in::FreePort())},
                    {"secret", "fast-mode-test"},
                    {"stand_in", faults}}
            .dump();
    }

    // Every start of the stand-in core so far.
    std::vector<json> Starts() {
        std::vector<json> starts;
        std::ifstream in(m_dir.path() / "record.jsonl");
        for (std::string line; std::getline(in, line);) {
            const json entry = json::parse(line, nullptr, false);
            if (entry.is_object() && entry.contains("args")) starts.push_back(entry);
        }
        return starts;
    }
    bool StoppedByEvent() {
        return stand_in::ReadFile(m_dir.path() / "record.jsonl").find("\"stopped\"") !=
               std::string::npos;
    }
    bool ConfigWritten() const {
        return std::filesystem::exists(m_dir.path() / "local/Halvenor/fastmode/config.json");
    }

    // Another program leaves an automatic-configuration address too long to read: nothing can
    // read the live settings, so every restore (and reassert) fails until it is gone.
    static void BlockRestores() {
        SetString(u"AutoConfigURL", "http://pac/" + std::string(9000, 'a'));
    }
    static void UnblockRestores() { DeleteValue(u"AutoConfigURL"); }

    // The machine-wide policy that takes proxy settings away from the user.
    static void SetMachinePolicy(std::optional<uint32_t> perUser) {
        platform::registry::Key key;
        ASSERT_EQ(key.Create(platform::registry::Hive::localMachine,
                             u"SOFTWARE\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet "
                             u"Settings",
                             platform::registry::kSetValue),
                  0u);
        if (perUser) {
            key.Set(u"ProxySettingsPerUser", platform::registry::kTypeDword,
                    reinterpret_cast<const uint8_t*>(&*perUser), 4);
        } else {
            key.Delete(u"ProxySettingsPerUser");
        }
    }

    static void KillCore() {
        ASSERT_TRUE(State().core.process);
        State().core.process->Terminate(9);
        ASSERT_TRUE(State().core.process->Wait(5000));
    }

    // A manual proxy of the user's own, so that "back" means something.
    void UserHasAProxy() {
        SetLan(Options(3, "proxy.corp:3128", "*.corp;<local>", ""));
        SetString(u"ProxyOverride", "*.corp;<local>");
    }

    // The enable's port is the first free candidate: another program may hold one.
    static bool IsOwnPort(int32_t port) {
        const std::vector<int32_t> own = OwnProxyPorts();
        return std::find(own.begin(), own.end(), port) != own.end();
    }

    ScopedEnv m_record;
    // Ports and a stop event of this program's own: another suite may run fast mode beside it.
    OwnFastModeNames m_names;
};

// The cases of the controller, one per row. Every row starts from a manual proxy of the user's own
// and ends with fast mode off, those settings back and no core lef
class FastModeRows;
struct Row {
    const char* name;
    void (FastModeRows::*run)();
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class FastModeRows : public FastMode, public testing::WithParamInterface<Row> {
  public:
    void TwoEnablesShareOneCore();
    void DisableWhileOff();
    void AllTenPortsHeld();
    void PerMachinePolicy();
    void DuplicateKey();
    void CoreMissing();
    void ApplyFails();
    void StopEventRefused();
    void FailedRestoreOnDisable();
    void PollDuringLongEnableAndDisable();
    void CoreKilledWhileOn();
    void PendingRestoreRetriedByPolls();
    void PendingRestoreRetriedByADisable();
    void PendingClearedByAnEnable();
    void RelativeDataFolder();
    void SquatterInTheStartWindow();

  protected:
    UserProxy m_before;
};

void FastModeRows::TwoEnablesShareOneCore() {
    const FastModeReply first = FastModeEnable(Config(), 0);
    ASSERT_TRUE(first.ok) << first.code << " " << first.detail;
    EXPECT_EQ(first.code, "ok");
    EXPECT_TRUE(IsOwnPort(first.port));
    const FastModeReply second = FastModeEnable(Config(), 0);
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.code, "already_on");
    EXPECT_EQ(second.port, first.port);
    EXPECT_EQ(Starts().size(), 1u) << "the second enable starts nothing";
    const FastModeReply off = FastModeDisable();
    EXPECT_TRUE(off.ok);
    EXPECT_EQ(off.code, "ok");
    EXPECT_EQ(off.port, 0);
    EXPECT_TRUE(StoppedByEvent());
}

void FastModeRows::DisableWhileOff() {
    const FastModeReply reply = FastModeDisable();
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.code, "not_on");
    EXPECT_EQ(reply.detail, "");
    EXPECT_EQ(reply.port, 0);
}

void FastModeRows::AllTenPortsHeld() {
    platform::sockets::Startup();
    std::vector<std::unique_ptr<platform::sockets::Socket>> held;
    for (int32_t port : OwnProxyPorts()) {
        auto socket = platform::sockets::Tcp();
        if (socket->Bind("127.0.0.1", port) == 0 && socket->Listen(4) == 0)
            held.push_back(std::move(socket));
        // A port we cannot take is held by another program: as good for this row.
        ASSERT_FALSE(IsPortFree(port)) << port;
    }
    // The policy would refuse too; the ports are tested first.
    SetMachinePolicy(0);
    const FastModeReply reply = FastModeEnable(Config(), 0);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.code, "no_free_port");
    EXPECT_EQ(reply.detail, "");
    EXPECT_EQ(reply.port, 0);
    EXPECT_FALSE(ConfigWritten());
    EXPECT_TRUE(Starts().empty());
    EXPECT_FALSE(platform::files::Query(BackupPath()).exists);
}

void FastModeRows::PerMachinePolicy() {
    SetMachinePolicy(0);
    const FastModeReply reply = FastModeEnable(Config(), 0);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.code, "policy_per_machine");
    EXPECT_EQ(reply.detail, "step=check_policy op=policy err=0");
    EXPECT_FALSE(ConfigWritten());
    EXPECT_TRUE(Starts().empty());
}

void FastModeRows::DuplicateKey() {
    const FastModeReply reply = FastModeEnable(R"({"log":{},"log":{}})", 0);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.code, "config_dup_key");
    EXPECT_EQ(reply.detail, "step=write_config op=rewrite err=15");
    EXPECT_FALSE(ConfigWritten());
    EXPECT_TRUE(Starts().empty());
}

void FastModeRows::CoreMissing() {
    std::filesystem::create_directories(m_dir.path() / "empty");
    State().core.runnerDir = (m_dir.path() / "empty").u16string();
    const FastModeReply reply = FastModeEnable(Config(), 0);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.code, "core_missing");
    EXPECT_EQ(reply.detail, "step=start_core op=exe_missing err=0");
    EXPECT_TRUE(Starts().empty());
}

// Another program writes its proxy right after our LAN write: the apply's check fails.
bool g_tookOver = false;
void TakeOverOnce(const char* step) {
    if (g_tookOver || std::string(step) != "lan_apply") return;
    g_tookOver = true;
    platform::registry::Key key;
    key.Create(platform::registry::Hive::currentUser, kInternetSettingsKey,
               platform::registry::kSetValue);
    const std::u16string server = u"10.1.1.1:8080";
    key.Set(u"ProxyServer", platform::registry::kTypeString,
            reinterpret_cast<const uint8_t*>(server.c_str()),
            static_cast<uint32_t>((server.size() + 1) * 2));
}

void FastModeRows::ApplyFails() {
    g_tookOver = false;
    SetSysproxyStepObserver(&TakeOverOnce);
    const FastModeReply reply = FastModeEnable(Config(), 0);
    SetSysproxyStepObserver(nullptr);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.code, "verify_wrong_server");
    EXPECT_THAT(reply.detail, HasSubstr("rollback=restored"));
    EXPECT_EQ(reply.port, 0);
    EXPECT_EQ(ReadUser(), m_before);
    EXPECT_EQ(Starts().size(), 1u);
    EXPECT_FALSE(State().core.process) << "the core is stopped";
    EXPECT_FALSE(FastModePoll().running);
}

// Wine's token is an administrator's, so the refusal is scripted.
void FastModeRows::StopEventRefused() {
    const FastModeReply reply = FastModeEnable(Config({{"event", "refuse"}}), 0);
    ASSERT_TRUE(reply.ok) << reply.code << " " << reply.detail;
    const std::vector<json> starts = Starts();
    ASSERT_EQ(starts.size(), 2u);
    auto hasEvent = [](const json& start) {
        const auto args = start["args"].get<std::vector<std::string>>();
        return std::find(args.begin(), args.end(), "-stop-event") != args.end();
    };
    EXPECT_TRUE(hasEvent(starts[0]));
    EXPECT_FALSE(hasEvent(starts[1]));
    const std::string listen = "127.0.0.1:" + std::to_string(reply.port);
    EXPECT_THAT(starts[0]["config"].get<std::string>(), HasSubstr(listen)) << "the same port";
    EXPECT_THAT(starts[1]["config"].get<std::string>(), HasSubstr(listen));
    const FastModeReply off = FastModeDisable();
    EXPECT_TRUE(off.ok) << off.code;
    EXPECT_FALSE(StoppedByEvent()) << "without an event it is ended by termination";
}

void FastModeRows::FailedRestoreOnDisable() {
    const FastModeReply on = FastModeEnable(Config(), 0);
    ASSERT_TRUE(on.ok) << on.code << " " << on.detail;
    BlockRestores();
    const FastModeReply refused = FastModeDisable();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.code, "internal");
    EXPECT_EQ(refused.port, on.port);
    EXPECT_TRUE(IsCoreAlive(State().core)) << "the proxy still points at it";
    for (int i = 0; i < 3; ++i) {
        const FastModeSnapshot polled = FastModePoll();
        EXPECT_TRUE(polled.running);
        EXPECT_EQ(polled.port, on.port);
    }
    UnblockRestores();
    const FastModeReply off = FastModeDisable();
    EXPECT_TRUE(off.ok) << off.code << " " << off.detail;
    EXPECT_EQ(off.code, "ok");
    EXPECT_EQ(ReadUser(), m_before);
}

// The enable holds the lock while the core starts; the poll answers from what was published.
void FastModeRows::PollDuringLongEnableAndDisable() {
    // Slow to listen, and deaf to the stop event: long in both directions.
    const std::string config = Config({{"listenDelayMs", 2000}, {"event", "ignore"}});
    std::atomic<bool> done{false};
    FastModeReply on;
    std::thread enabling([&] {
        on = FastModeEnable(config, 0);
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return !Starts().empty(); }));
    const FastModeSnapshot starting = FastModePoll();
    EXPECT_FALSE(done) << "the poll waited for the enable";
    EXPECT_FALSE(starting.running);
    EXPECT_EQ(starting.port, 0);
    EXPECT_FALSE(starting.proxyIsOurs);
    enabling.join();
    ASSERT_TRUE(on.ok) << on.code << " " << on.detail;
    const FastModeSnapshot running = FastModePoll();
    EXPECT_TRUE(running.running);
    EXPECT_TRUE(running.proxyIsOurs);

    State().core.timings.stopWaitWithEventMs = 2000;
    done = false;
    std::thread disabling([&] {
        FastModeDisable();
        done = true;
    });
    // The restore comes first; then the disable waits for a core that ignores the event.
    ASSERT_TRUE(WaitUntil([&] { return !IsProxyOurs(on.port); }));
    const FastModeSnapshot stopping = FastModePoll();
    EXPECT_FALSE(done) << "the poll waited for the disable";
    EXPECT_TRUE(stopping.running);
    EXPECT_EQ(stopping.port, on.port);
    EXPECT_TRUE(stopping.proxyIsOurs) << "as the last poll published it";
    disabling.join();
    EXPECT_FALSE(FastModePoll().running);
}

void FastModeRows::CoreKilledWhileOn() {
    ASSERT_TRUE(FastModeEnable(Config(), 0).ok);
    KillCore();
    const FastModeSnapshot polled = FastModePoll();
    EXPECT_FALSE(polled.running);
    EXPECT_EQ(polled.port, 0);
    EXPECT_FALSE(polled.proxyIsOurs);
    EXPECT_EQ(ReadUser(), m_before);
    EXPECT_FALSE(State().core.process);

    // An enable instead of the poll clears up and starts afresh.
    ASSERT_TRUE(FastModeEnable(Config(), 0).ok);
    KillCore();
    const FastModeReply again = FastModeEnable(Config(), 0);
    ASSERT_TRUE(again.ok) << again.code << " " << again.detail;
    EXPECT_EQ(again.code, "ok");
    EXPECT_EQ(Starts().size(), 3u);
    EXPECT_TRUE(FastModePoll().proxyIsOurs);
    ASSERT_TRUE(FastModeDisable().ok);
    EXPECT_EQ(ReadUser(), m_before);
}

// The core dies while the restore cannot work: the proxy points at a dead port until a later
// poll's retry gets through. Retries are spaced 2, 4, 8 polls apart; the restore is let through
// before a different poll each round, and must happen exactly at the next retry.
void FastModeRows::PendingRestoreRetriedByPolls() {
    struct Round {
        int unblockBefore, restoredAt;
    };
    for (const Round round : {Round{1, 3}, Round{4, 8}, Round{9, 17}}) {
        SCOPED_TRACE("unblocked before poll " + std::to_string(round.unblockBefore));
        const FastModeReply on = FastModeEnable(Config(), 0);
        ASSERT_TRUE(on.ok) << on.code << " " << on.detail;
        BlockRestores();
        KillCore();
        const FastModeSnapshot dead = FastModePoll();
        EXPECT_FALSE(dead.running);
        EXPECT_EQ(State().pendingRestorePort, on.port);
        int restoredAt = 0;
        for (int poll = 1; poll <= 40 && !restoredAt; ++poll) {
            if (poll == round.unblockBefore) UnblockRestores();
            EXPECT_FALSE(FastModePoll().running);
            if (poll < round.unblockBefore) continue;
            if (ReadUser() == m_before) {
                restoredAt = poll;
            } else {
                EXPECT_EQ(ReadUser().server, OwnServerText(on.port)) << poll;
            }
        }
        EXPECT_EQ(restoredAt, round.restoredAt);
        EXPECT_EQ(State().pendingRestorePort, 0);
    }
}

void FastModeRows::PendingRestoreRetriedByADisable() {
    ASSERT_TRUE(FastModeEnable(Config(), 0).ok);
    BlockRestores();
    KillCore();
    EXPECT_FALSE(FastModePoll().running);
    const FastModeReply refused = FastModeDisable();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.code, "internal");
    EXPECT_EQ(refused.port, 0);
    UnblockRestores();
    const FastModeReply done = FastModeDisable();
    EXPECT_TRUE(done.ok);
    EXPECT_EQ(done.code, "not_on");
    EXPECT_THAT(done.detail, HasSubstr("trust=live"));
    EXPECT_EQ(ReadUser(), m_before);
    const FastModeReply nothing = FastModeDisable();
    EXPECT_EQ(nothing.code, "not_on");
    EXPECT_EQ(nothing.detail, "") << "nothing is pending any more";
}

// A successful enable clears a pending restore: the new apply keeps the backup from before.
void FastModeRows::PendingClearedByAnEnable() {
    ASSERT_TRUE(FastModeEnable(Config(), 0).ok);
    BlockRestores();
    KillCore();
    FastModePoll();
    ASSERT_NE(State().pendingRestorePort, 0);
    UnblockRestores();
    const FastModeReply on = FastModeEnable(Config(), 0);
    ASSERT_TRUE(on.ok) << on.code << " " << on.detail;
    EXPECT_EQ(State().pendingRestorePort, 0);
    ASSERT_TRUE(FastModeDisable().ok);
    EXPECT_EQ(ReadUser(), m_before);
}

// A relative data folder is ignored as if unset: the core, started in its own folder, reads the
// configuration the runner wrote.
void FastModeRows::RelativeDataFolder() {
    TempDir home;
    ScopedEnv relative(platform::env::kLocalAppDataVar, u"relative-data");
    ScopedEnv profile(platform::env::kUserProfileVar, home.u16());
    const FastModeReply on = FastModeEnable(Config(), 0);
    ASSERT_TRUE(on.ok) << on.code << " " << on.detail;
    ASSERT_TRUE(FastModeDisable().ok);
}

// Another program binds the port right after the core started and before the core's own bind (it
// listens half a second late), and answers as SOCKS5: that attempt fails and the next port is
// taken; the user's proxy never points at the other program.
std::unique_ptr<platform::sockets::Socket> g_squatter;
std::atomic<bool> g_squatting{false};
std::thread g_squatterThread;
void SquatOnce(const char* step) {
    if (g_squatter || std::string(step) != "core_start") return;
    g_squatter = platform::sockets::Tcp();
    if (g_squatter->Bind("127.0.0.1", State().port) != 0 || g_squatter->Listen(8) != 0) return;
    g_squatting = true;
    g_squatterThread = std::thread([] {
        while (g_squatting) {
            if (!g_squatter->WaitReadable(20)) continue;
            auto client = g_squatter->Accept();
            char greeting[3];
            if (client && client->Receive(greeting, sizeof greeting) > 0)
                client->Send("\x05\x00", 2);
        }
    });
}

void FastModeRows::SquatterInTheStartWindow() {
    SetSysproxyStepObserver(&SquatOnce);
    const FastModeReply reply = FastModeEnable(Config({{"listenDelayMs", 500}}), 0);
    SetSysproxyStepObserver(nullptr);
    const bool squatted = g_squatting;
    g_squatting = false;
    if (g_squatterThread.joinable()) g_squatterThread.join();
    const int squattedPort = g_squatter ? g_squatter->LocalPort() : 0;
    g_squatter.reset();
    ASSERT_TRUE(squatted) << "the core bound its port first";
    ASSERT_TRUE(reply.ok) << reply.code << " " << reply.detail;
    EXPECT_NE(reply.port, squattedPort);
    EXPECT_EQ(ReadUser().server, OwnServerText(reply.port));
    const std::vector<json> starts = Starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_THAT(starts[0]["config"].get<std::string>(),
                HasSubstr("127.0.0.1:" + std::to_string(squattedPort)));
    ASSERT_TRUE(FastModeDisable().ok);
}

const Row kRows[] = {
    {"TwoEnablesShareOneCore", &FastModeRows::TwoEnablesShareOneCore},
    {"DisableWhileOff", &FastModeRows::DisableWhileOff},
    {"AllTenPortsHeld", &FastModeRows::AllTenPortsHeld},
    {"PerMachinePolicy", &FastModeRows::PerMachinePolicy},
    {"DuplicateKey", &FastModeRows::DuplicateKey},
    {"CoreMissing", &FastModeRows::CoreMissing},
    {"ApplyFails", &FastModeRows::ApplyFails},
    {"StopEventRefused", &FastModeRows::StopEventRefused},
    {"FailedRestoreOnDisable", &FastModeRows::FailedRestoreOnDisable},
    {"PollDuringLongEnableAndDisable", &FastModeRows::PollDuringLongEnableAndDisable},
    {"CoreKilledWhileOn", &FastModeRows::CoreKilledWhileOn},
    {"PendingRestoreRetriedByPolls", &FastModeRows::PendingRestoreRetriedByPolls},
    {"PendingRestoreRetriedByADisable", &FastModeRows::PendingRestoreRetriedByADisable},
    {"PendingClearedByAnEnable", &FastModeRows::PendingClearedByAnEnable},
    {"RelativeDataFolder", &FastModeRows::RelativeDataFolder},
    {"SquatterInTheStartWindow", &FastModeRows::SquatterInTheStartWindow},
};

TEST_P(FastModeRows, EndsOffWithTheUsersSettings) {
    UserHasAProxy();
    m_before = ReadUser();
    (this->*GetParam().run)();
    EXPECT_FALSE(State().on);
    EXPECT_FALSE(State().core.process);
    EXPECT_FALSE(FastModePoll().running);
    EXPECT_EQ(ReadUser(), m_before);
    EXPECT_FALSE(platform::files::Query(BackupPath()).exists);
    EXPECT_FALSE(RunOnceValue());
}

INSTANTIATE_TEST_SUITE_P(Case, FastModeRows, testing::ValuesIn(kRows),
                         [](const auto& param) { return std::string(param.param.name); });

// A program that takes the proxy before every poll: the guard points it back at once, then with
// growing pauses; attempt 1 and every 20th reach the core log. Calm polls forget the count.
TEST_F(FastMode, TheGuardTakesTheProxyBackWithGrowingPauses) {
    const UserProxy before = ReadUser();
    const FastModeReply on = FastModeEnable(Config(), 0);
    ASSERT_TRUE(on.ok) << on.code << " " << on.detail;
    auto takeOver = [] { SetString(u"ProxyServer", "10.1.1.1:8080"); };
    // The quiet polls before each reassert.
    std::vector<int> quiet;
    int sinceLast = 0;
    for (int poll = 0; poll < 200 && quiet.size() < 20; ++poll) {
        takeOver();
        if (FastModePoll().proxyIsOurs) {
            quiet.push_back(sinceLast);
            sinceLast = 0;
        } else {
            ++sinceLast;
        }
    }
    ASSERT_EQ(quiet.size(), 20u);
    EXPECT_THAT(std::vector<int>(quiet.begin(), quiet.begin() + 8),
                testing::ElementsAre(0, 0, 1, 2, 3, 4, 5, 5));
    auto guardLines = [] {
        std::vector<std::string> lines;
        const std::string log = stand_in::ReadFile(std::filesystem::path(CoreLogPath()));
        for (size_t at = log.find("[guard]"); at != std::string::npos;
             at = log.find("[guard]", at + 1)) {
            lines.push_back(log.substr(at, log.find("\r\n", at) - at));
        }
        return lines;
    };
    std::vector<std::string> lines = guardLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0],
                testing::StartsWith("[guard] sysproxy stolen -> reasserted: ok attempt=1 "));
    EXPECT_THAT(lines[1],
                testing::StartsWith("[guard] sysproxy stolen -> reasserted: ok attempt=20 "));
    EXPECT_THAT(CopyCoreTail(State().core), HasSubstr(lines[1]));

    // 59 calm polls are not enough: the next take-over is attempt 21, not logged.
    for (int poll = 0; poll < 59; ++poll) EXPECT_TRUE(FastModePoll().proxyIsOurs);
    takeOver();
    EXPECT_TRUE(FastModePoll().proxyIsOurs);
    EXPECT_EQ(guardLines().size(), 2u);
    // 60 are: the next one is attempt 1 again.
    for (int poll = 0; poll < 60; ++poll) EXPECT_TRUE(FastModePoll().proxyIsOurs);
    takeOver();
    EXPECT_TRUE(FastModePoll().proxyIsOurs);
    lines = guardLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[2],
                testing::StartsWith("[guard] sysproxy stolen -> reasserted: ok attempt=1 "));

    // Off, the proxy is what that program set last, with nothing of ours left in it.
    ASSERT_TRUE(FastModeDisable().ok);
    UserProxy taken = before;
    taken.enable = 1;
    taken.server = "10.1.1.1:8080";
    taken.lan.server = "10.1.1.1:8080";
    UserProxy after = ReadUser();
    // The proxy on, in whatever flags the system reads it with (Wine leaves out "direct").
    EXPECT_TRUE(after.lan.flags & kProxyTypeProxy) << after;
    after.lan.flags = taken.lan.flags;
    EXPECT_EQ(after, taken);
}

// The core's configuration holds every line's password and the control secret: it goes with the
// core, at a disable and when the core died.
TEST_F(FastMode, TheCoresConfigurationGoesWithTheCore) {
    const std::u16string config = FastModeFilePath("config.json");
    ASSERT_TRUE(FastModeEnable(Config(), 0).ok);
    EXPECT_TRUE(platform::files::Query(config).exists);
    ASSERT_TRUE(FastModeDisable().ok);
    EXPECT_FALSE(platform::files::Query(config).exists);

    ASSERT_TRUE(FastModeEnable(Config(), 0).ok);
    KillCore();
    FastModePoll();
    EXPECT_FALSE(State().on);
    EXPECT_FALSE(platform::files::Query(config).exists);
}

// A take-over the guard cannot undo is in every snapshot, with the re-apply's code, until the
// proxy is ours again: the app must not say "connected" while traffic goes elsewhere.
TEST_F(FastMode, AReapplyThatFailsIsInEverySnapshotUntilTheProxyIsOursAgain) {
#ifdef _WIN32
    GTEST_SKIP()
        << "a refused write is made on the stand-in registry's folders, which Windows lacks";
#endif
    const FastModeReply on = FastModeEnable(Config(), 0);
    ASSERT_TRUE(on.ok) << on.code << " " << on.detail;
    EXPECT_EQ(FastModePoll().reassertFailed, "");
    SetString(u"ProxyServer", "127.0.0.1:9");
    // The other program's server stays as it set it: a folder where the bypass list goes makes
    // every write of the LAN's options fail.
    const std::filesystem::path settings = m_dir.path() / "config/Halvenor/registry/HKCU" /
                                           "software/microsoft/windows/currentversion" /
                                           "internet settings" / "=proxyoverride";
    std::filesystem::remove(settings);
    std::filesystem::create_directories(settings / "x");
    // Within and after the guard's pauses.
    for (int poll = 0; poll < 4; ++poll) {
        const FastModeSnapshot snapshot = FastModePoll();
        EXPECT_TRUE(snapshot.running);
        EXPECT_FALSE(snapshot.proxyIsOurs);
        EXPECT_EQ(snapshot.reassertFailed, "wininet_failed")
            << poll << " " << snapshot.reassertDetail;
    }
    std::filesystem::remove_all(settings);
    FastModeSnapshot snapshot;
    for (int poll = 0; poll < 40 && !snapshot.proxyIsOurs; ++poll) snapshot = FastModePoll();
    EXPECT_TRUE(snapshot.proxyIsOurs);
    EXPECT_EQ(snapshot.reassertFailed, "");
    ASSERT_TRUE(FastModeDisable().ok);
}

// One page on loopback, served to whoever asks until it goes; remembers the request lines.
class LoopbackPage {
  public:
    LoopbackPage() {
        platform::sockets::Startup();
        m_listener = platform::sockets::Tcp();
        m_listener->Bind("127.0.0.1", 0);
        m_listener->Listen(8);
        m_port = m_listener->LocalPort();
        m_thread = std::thread([this] { Serve(); });
    }
    ~LoopbackPage() {
        m_stop = true;
        m_thread.join();
    }
    int port() const { return m_port; }
    std::vector<std::string> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

  private:
    void Serve() {
        while (!m_stop) {
            if (!m_listener->WaitReadable(50)) continue;
            std::unique_ptr<platform::sockets::Socket> client = m_listener->Accept();
            if (!client) continue;
            client->SetTimeouts(5000, 5000);
            std::string head;
            char c = 0;
            while (head.find("\r\n\r\n") == std::string::npos && client->Receive(&c, 1) == 1)
                head += c;
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(head.substr(0, head.find("\r\n")));
            }
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Length: 19\r\nConnection: close\r\n\r\n"
                "hello from loopback";
            client->Send(answer.data(), answer.size());
            client->ShutdownSend();
        }
    }

    std::unique_ptr<platform::sockets::Socket> m_listener;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// As a program that follows the system proxy: whatever "ProxyServer" holds, asked in absolute
// form. The whole answer, or empty.
std::string FetchThroughSystemProxy(const std::string& proxy, int pagePort) {
    const HostPort server = ParseHostPort(proxy);
    if (!server.ok) return {};
    auto socket = platform::sockets::Tcp();
    if (socket->Connect(server.host, server.port, 5000) != 0) return {};
    socket->SetTimeouts(5000, 5000);
    const std::string page = "127.0.0.1:" + std::to_string(pagePort);
    const std::string request =
        "GET http://" + page + "/news HTTP/1.1\r\nHost: " + page + "\r\nConnection: close\r\n\r\n";
    socket->Send(request.data(), request.size());
    std::string answer;
    char buffer[1024];
    for (int64_t n; (n = socket->Receive(buffer, sizeof buffer)) > 0;)
        answer.append(buffer, size_t(n));
    return answer;
}

TEST_F(FastMode, AProgramFollowingTheSystemProxyReachesALoopbackPage) {
    UserHasAProxy();
    const UserProxy before = ReadUser();
    LoopbackPage page;
    const FastModeReply on = FastModeEnable(Config(), 0);
    ASSERT_TRUE(on.ok) << on.code << " " << on.detail;
    const UserProxy during = ReadUser();
    EXPECT_EQ(during.enable, 1u);
    EXPECT_EQ(during.server, OwnServerText(on.port));
    EXPECT_THAT(FetchThroughSystemProxy(during.server, page.port()),
                testing::AllOf(testing::StartsWith("HTTP/1.1 200 OK"),
                               testing::EndsWith("hello from loopback")));
    // The core passed it on in origin form: it did come through the proxy.
    EXPECT_THAT(page.requests(), testing::ElementsAre("GET /news HTTP/1.1"));

    ASSERT_TRUE(FastModeDisable().ok);
    EXPECT_EQ(ReadUser(), before);
    EXPECT_FALSE(State().core.process);
    EXPECT_TRUE(IsPortFree(on.port)) << "nothing listens on the port any more";
}

// The runner's own order with the real proxy and fast-mode steps; the rest of the shell is noted.
class QuittingRunner : public runner::RunnerHost {
  public:
    std::vector<std::string> log;
    std::string told;  // what the user was told is left on our port
    std::function<void(QuittingRunner&)> duringLoop;
    int terminated = -1;

    void Log(std::u16string_view text) override { log.push_back(runner::WideToUtf8(text)); }
    std::u16string CurrentUserName() override { return u"alice"; }
    bool IsProcessElevated() override { return false; }
    ProxyOpResult RestoreSystemProxy() override {
        return runner::fastmode::RestoreSystemProxy(OwnProxyPorts(), RestoreTrust::evidence);
    }
    void EmergencyProxyRestore() override { runner::fastmode::EmergencyProxyRestore(); }
    FastModeReply FastModeDisable() override { return runner::fastmode::FastModeDisable(); }
    void NoteStartupRepairFailed() override { runner::fastmode::NoteStartupRepairFailed(); }
    std::string ProxyLeftOnUs() override { return runner::fastmode::ConnectionLeftOnUs(); }
    void ShowProxyLeftBehind(const std::string& server) override { told = server; }
    bool ClaimSingleInstance() override { return true; }
    void ShowFirstInstance() override {}
    void ForgetLeftConfigurations() override { runner::ForgetLeftCoreConfigurations(*this); }
    void InstallCrashHandler() override {}
    void WatchQuitSignals() override {}
    void PrepareWebViewFolder() override {}
    void BuildHelperTransport() override {}
    void PrepareWindow(bool, std::vector<std::string>) override {}
    bool CreateTray() override { return true; }
    void ShowWindowAtStart() override {}
    void PublishTray() override {}
    void DestroyTray() override {}
    bool CreateMainWindow() override { return true; }
    void RunMessageLoop() override { duringLoop(*this); }
    void HideWindow() override {}
    void ShutdownHelper() override {}
    void PostQuit() override {}
    void TerminateProcess(int code) override { terminated = code; }
};

TEST_F(FastMode, QuittingTheRunnerWithFastModeOnPutsEverythingBack) {
    struct Way {
        const char* name;
        bool fromTray;
    };
    for (const Way way : {Way{"the tray's quit", true}, Way{"the loop ended otherwise", false}}) {
        SCOPED_TRACE(way.name);
        UserHasAProxy();
        const UserProxy before = ReadUser();
        QuittingRunner host;
        int32_t port = 0;
        host.duringLoop = [&](QuittingRunner& shell) {
            const FastModeReply on = FastModeEnable(Config(), 0);
            ASSERT_TRUE(on.ok) << on.code << " " << on.detail;
            port = on.port;
            if (way.fromTray) runner::QuitApplication(shell);
        };
        EXPECT_EQ(runner::RunnerMain({}, host), 0);
        EXPECT_EQ(host.terminated, 0);
        EXPECT_THAT(host.log, testing::Contains(testing::StartsWith("快速模式退出收尾:ok")));
        EXPECT_EQ(ReadUser(), before);
        EXPECT_FALSE(State().core.process);
        EXPECT_FALSE(FastModePoll().running);
        EXPECT_TRUE(IsPortFree(port));
        EXPECT_FALSE(RunOnceValue());
    }
}

// A run killed while connected (or crashed, or cut off by a power loss) runs no clean-up: the core
// ends with it, in its job, but the core's configuration stays on disk with every line's password
// and the control secret, and so may the latency test's and either writer's temporary file. The
// next start deletes them before anything else, and a disable (which a sign-out sends) deletes a
// left one whatever fast mode's state.
TEST_F(FastMode, ConfigurationsLeftByAKilledRunGoAtTheNextStartAndAtADisable) {
    json withPassword = json::parse(Config());
    withPassword["outbounds"] = {{{"password", "line-secret"}}};
    const std::filesystem::path config(FastModeFilePath("config.json"));
    const std::filesystem::path urlTest(LatencyTestConfigPath());
    ASSERT_EQ(urlTest.parent_path(), config.parent_path().parent_path());
    // What the killed run's enable left, as it wrote it.
    const FastModeReply on = FastModeEnable(withPassword.dump(), 0);
    ASSERT_TRUE(on.ok) << on.code << " " << on.detail;
    const std::string left = stand_in::ReadFile(config);
    ASSERT_THAT(left, HasSubstr("line-secret"));
    ASSERT_TRUE(FastModeDisable().ok);
    auto plant = [&] {
        for (const std::filesystem::path& path :
             {config, std::filesystem::path(config.u16string() + u".tmp"), urlTest,
              std::filesystem::path(urlTest.u16string() + u".tmp")}) {
            std::ofstream(path, std::ios::binary) << left;
        }
    };
    auto leftOver = [&] {
        std::vector<std::string> found;
        for (const std::filesystem::path& folder : {config.parent_path(), urlTest.parent_path()}) {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                if (entry.is_regular_file() &&
                    stand_in::ReadFile(entry.path()).find("line-secret") != std::string::npos)
                    found.push_back(entry.path().filename().string());
            }
        }
        return found;
    };

    plant();
    QuittingRunner host;
    std::vector<std::string> atTheLoop;
    host.duringLoop = [&](QuittingRunner&) { atTheLoop = leftOver(); };
    EXPECT_EQ(runner::RunnerMain({}, host), 0);
    EXPECT_THAT(atTheLoop, testing::IsEmpty()) << "the start left them";

    plant();
    const FastModeReply off = FastModeDisable();
    EXPECT_TRUE(off.ok);
    EXPECT_EQ(off.code, "not_on");
    EXPECT_THAT(leftOver(), testing::UnorderedElementsAre("urltest.json", "urltest.json.tmp"))
        << "the disable takes fast mode's own only: a latency test may be running";
}

// Polls from another thread, as the platform thread polls while the lane switches fast mode:
// every answer is a whole state, off or on an own port.
TEST_F(FastMode, PollsFromAnotherThreadSeeWholeStates) {
    const UserProxy before = ReadUser();
    std::atomic<bool> stop{false};
    std::atomic<int> polls{0}, sawRunning{0};
    std::vector<std::string> torn;  // the poller's own until it is joined
    std::thread poller([&] {
        while (!stop) {
            const FastModeSnapshot seen = FastModePoll();
            if (seen.running ? !IsOwnPort(seen.port) : (seen.port != 0 || seen.proxyIsOurs)) {
                torn.push_back("running=" + std::to_string(seen.running) +
                               " port=" + std::to_string(seen.port) +
                               " ours=" + std::to_string(seen.proxyIsOurs));
            }
            if (seen.running) ++sawRunning;
            ++polls;
        }
    });
    for (int round = 0; round < 3; ++round) {
        const FastModeReply on = FastModeEnable(Config(), 0);
        EXPECT_TRUE(on.ok) << on.code << " " << on.detail;
        const int seen = polls;
        WaitUntil([&] { return polls > seen + 20; });
        EXPECT_TRUE(FastModeDisable().ok);
    }
    stop = true;
    poller.join();
    EXPECT_THAT(torn, testing::IsEmpty());
    EXPECT_GT(sawRunning, 0);
    EXPECT_EQ(ReadUser(), before);
}

}  // namespace
