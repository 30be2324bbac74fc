#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process_list.h"

#include "runner/fastmode/fast_mode.h"
#include "runner/fastmode/fault_support.h"
#include "runner/fastmode/sysproxy_store.h"
#include "support/fast_mode_names.h"

// The fault matrix: a process applies and restores and is ended after every single change, by a
// kill, a crash or the end of the session; then recovery runs as in the product (the next start's
// repair, then the log-on restore). The user must always get their settings back, or keep the
// setting another program made, and never be left with a proxy on our port where nothing listens.

using namespace runner::fastmode;

namespace {

Ran RunChild(const std::vector<std::string>& arguments) {
    return RunProgram(FaultChildPath(), arguments);
}

enum class Ending { kill, crash, logoff };
const char* EndingName(Ending ending) {
    return ending == Ending::kill ? "kill" : ending == Ending::crash ? "crash" : "logoff";
}

class SysproxyFaults : public SysproxyStore {
  protected:
    void Start() {
        std::filesystem::remove_all(m_dir.path() / "local");
        std::filesystem::create_directories(m_dir.path() / "local");
        DisarmLogonRestore();
        SetUpStartState(m_dir);
        m_stored = StoredProxyValueNames();
    }

    // What a user's programs would be sent to that is ours, with nothing listening there now.
    static std::string OursLeftOver(const UserProxy& user) {
        const std::vector<int32_t> own = OwnProxyPorts();
        if (user.enable == 1 && IsOurServerAnyPort(user.server, own)) return "lan";
        for (const SavedEntry& entry : user.entries) {
            if ((entry.options.flags & kProxyTypeProxy) &&
                IsOurServerAnyPort(entry.options.server, own)) {
                return entry.name;
            }
        }
        return "";
    }

    // The next start's repair, then the log-on restore's command, which Windows removes as it
    // runs it.
    void Recover(const std::string& row) {
        const Ran repair = RunChild({"repair"});
        m_repairSaid = repair.output + " (exit " + std::to_string(repair.exitCode) + ")";
        // Told apart from a repair that ran and decided wrongly: one that never started or died.
        EXPECT_TRUE(repair.exited && (repair.exitCode == 0 || repair.exitCode == 1))
            << row << ": the repair did not run to its end: " << m_repairSaid;
        std::string code = repair.output.substr(0, repair.output.find('\n'));
        if (!code.empty() && code.back() == '\r') code.pop_back();  // Windows' text mode
        const std::optional<std::string> command = RunOnceValue();
        if (code == "restored" || code == "cleared") {
            EXPECT_FALSE(command) << row << ": a completed restore leaves no log-on restore";
        }
        if (!command) return;
        DisarmLogonRestore();
        const size_t close = command->find('"', 1);
        ASSERT_EQ(command->substr(close + 1), " --restore-sysproxy") << row;
        const Ran logon = RunProgram(command->substr(1, close - 1), {"--restore-sysproxy"});
        m_repairSaid += "; the log-on restore: " + logon.output + " (exit " +
                        std::to_string(logon.exitCode) + ")";
    }

    // The user's settings as they were, nothing of ours left to restore.
    void ExpectBack(const UserProxy& before, const std::string& row) {
        const UserProxy after = ReadUser();
        EXPECT_EQ(after, before) << row;
        EXPECT_EQ(StoredProxyValueNames(), m_stored) << row;
        EXPECT_EQ(OursLeftOver(after), "") << row << ": " << after;
        EXPECT_FALSE(RunOnceValue()) << row;
    }

    std::set<std::string> m_stored;  // at the start
    // Given to the children too: a killed child leaves its core's port and stop event to others.
    OwnFastModeNames m_names;
    std::string m_repairSaid;  // the last repair's output, for the failure messages
};

// The lines of a child's output that begin with `word` and a blank, without them.
std::vector<std::string> Said(const std::string& output, const std::string& word) {
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // Windows' text mode
        if (line.rfind(word + " ", 0) == 0) found.push_back(line.substr(word.size() + 1));
    }
    return found;
}

// The child got as far as the change it was to end at (`name`, the dry run's), and ended the way
// its row asks: one that failed early, or was never ended, fails the row.
void ExpectEndedAt(const Ran& ran, size_t step, const std::string& name, Ending ending,
                   const std::string& row) {
    const std::vector<std::string> steps = Said(ran.output, "step");
    EXPECT_EQ(steps.size(), step) << row << ": " << ran.output;
    if (!steps.empty()) {
        EXPECT_EQ(steps.back(), name) << row << ": " << ran.output;
    }
    if (ending == Ending::logoff) {
        EXPECT_TRUE(ran.exited && ran.exitCode == 0)
            << row << ": exit " << ran.exitCode << " " << ran.output;
    } else {
        EXPECT_FALSE(ran.exited) << row << ": exit " << ran.exitCode << " " << ran.output;
    }
}

// Every core the child started has ended (with the child, when it was killed): no process of
// the core's name has its id any more. The kill reaches the core a moment after the child.
void ExpectNoCoreLeft(const Ran& ran, const std::string& row) {
    const std::u16string coreName = runner::Utf8ToWide(HALVENOR_CORE_FILE);
    for (const std::string& id : Said(ran.output, "core")) {
        const uint32_t pid = static_cast<uint32_t>(std::stoul(id));
        auto running = [&] {
            bool ok = false;
            for (const auto& process : platform::process_list::Snapshot(ok)) {
                if (process.id == pid && process.name == coreName) return true;
            }
            return false;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(running()) << row << ": core " << pid << " still runs";
    }
}

// The matrix runs as cases side by side: one per way of ending, backup variant and half of the
// steps (odd or even).
struct WayOut {
    Ending ending;
    const char* variant;  // "plain", "damaged" (the backup overwritten) or "foreign" (another
                          // program set its proxy first)
    int half;             // the steps s with s % 2 == half
};

void PrintTo(const WayOut& way, std::ostream* out) {
    *out << EndingName(way.ending) << " " << way.variant << " " << way.half;
}

class SysproxyFaultMatrix : public SysproxyFaults, public testing::WithParamInterface<WayOut> {};

TEST_P(SysproxyFaultMatrix, EveryWayOutLeavesTheUserTheirSettings) {
    const std::string kind = GetParam().variant;
    const Ending ending = GetParam().ending;
    Start();
    const UserProxy before = ReadUser();
    const Ran dry = RunChild({"run", "0", "kill", "0"});
    ASSERT_TRUE(dry.exited) << dry.output;
    const int changes = dry.exitCode;
    const std::vector<std::string> names = Said(dry.output, "step");
    ASSERT_EQ(int(names.size()), changes) << dry.output;
    ASSERT_GT(changes, 8);
    ASSERT_LT(changes, 100);
    EXPECT_EQ(ReadUser(), before);

    for (int step = 1; step <= changes; ++step) {
        if (step % 2 != GetParam().half) continue;
        const std::string row =
            "step " + std::to_string(step) + " " + EndingName(ending) + " " + kind;
        Start();
        const Ran ran = RunChild(
            {"run", std::to_string(step), EndingName(ending), kind == "foreign" ? "1" : "0"});
        ExpectEndedAt(ran, size_t(step), names[size_t(step) - 1], ending, row);
        if (kind == "damaged" &&
            std::filesystem::exists(m_dir.path() / "local/Halvenor/sysproxy-backup.txt")) {
            std::ofstream(m_dir.path() / "local/Halvenor/sysproxy-backup.txt") << "damaged";
        }
        Recover(row);

        const UserProxy after = ReadUser();
        EXPECT_EQ(OursLeftOver(after), "")
            << row << ": " << after << "; the repair said: " << m_repairSaid;
        EXPECT_FALSE(RunOnceValue()) << row;
        if (kind == "plain") {
            EXPECT_EQ(after, before) << row;
            EXPECT_EQ(StoredProxyValueNames(), m_stored) << row;
        } else if (kind == "foreign") {
            EXPECT_EQ(after.server, "10.9.8.7:8080") << row;
            EXPECT_EQ(after.enable, 1u) << row;
            EXPECT_EQ(after.entries, before.entries) << row;
        }
    }
}

std::vector<WayOut> WaysOut() {
    const std::pair<Ending, const char*> kinds[] = {
        {Ending::kill, "plain"},    {Ending::kill, "damaged"},  {Ending::kill, "foreign"},
        {Ending::crash, "plain"},   {Ending::crash, "foreign"}, {Ending::logoff, "plain"},
        {Ending::logoff, "foreign"}};
    std::vector<WayOut> ways;
    for (int half : {0, 1}) {
        for (const auto& [ending, variant] : kinds) ways.push_back({ending, variant, half});
    }
    return ways;
}

INSTANTIATE_TEST_SUITE_P(, SysproxyFaultMatrix, testing::ValuesIn(WaysOut()),
                         [](const testing::TestParamInfo<WayOut>& row) {
                             return std::string(EndingName(row.param.ending)) + "_" +
                                    row.param.variant + "_" + std::to_string(row.param.half);
                         });

// Fast mode in the child, ended after every step of its start (the core's configuration, the
// core, its readiness, each change of the apply) and of its stop, the last being between the
// restore and the core's stop: by a kill, a crash or the end of the session. The next start's
// repair and the log-on restore recover. The steps are dealt out to a few cases per ending that
// run side by side: case k takes every step s with s % 4 == k.
struct FastWayOut {
    Ending ending;
    int quarter;
};

void PrintTo(const FastWayOut& way, std::ostream* out) {
    *out << EndingName(way.ending) << " " << way.quarter;
}

class SysproxyFastSteps : public SysproxyFaults, public testing::WithParamInterface<FastWayOut> {};

TEST_P(SysproxyFastSteps, FastModeEndedAtAnyStepLeavesTheUserTheirSettings) {
    const char* how = EndingName(GetParam().ending);
    Start();
    const UserProxy before = ReadUser();
    const Ran dry = RunChild({"fast", "0", how});
    ASSERT_TRUE(dry.exited) << dry.output;
    const std::vector<std::string> steps = Said(dry.output, "step");
    ASSERT_EQ(int(steps.size()), dry.exitCode) << dry.output;
    ASSERT_GT(steps.size(), 8u);
    EXPECT_THAT(std::vector<std::string>(steps.begin(), steps.begin() + 3),
                testing::ElementsAre("core_config", "core_start", "core_ready"));
    EXPECT_EQ(steps.back(), "logon_disarm");
    ExpectNoCoreLeft(dry, "dry run");
    ExpectBack(before, "dry run");

    for (size_t step = 1; step <= steps.size(); ++step) {
        if (int(step % 4) != GetParam().quarter) continue;
        const std::string row =
            "fast step " + std::to_string(step) + " " + steps[step - 1] + " " + how;
        Start();
        const Ran ran = RunChild({"fast", std::to_string(step), how});
        ExpectEndedAt(ran, step, steps[step - 1], GetParam().ending, row);
        ExpectNoCoreLeft(ran, row);
        RemoveLeftOverStopEvent(m_names.stopEvent());
        Recover(row);
        ExpectBack(before, row);
    }
}

std::vector<FastWayOut> FastWaysOut() {
    std::vector<FastWayOut> ways;
    for (Ending ending : {Ending::kill, Ending::crash, Ending::logoff}) {
        for (int quarter = 0; quarter < 4; ++quarter) ways.push_back({ending, quarter});
    }
    return ways;
}

INSTANTIATE_TEST_SUITE_P(, SysproxyFastSteps, testing::ValuesIn(FastWaysOut()),
                         [](const testing::TestParamInfo<FastWayOut>& row) {
                             return std::string(EndingName(row.param.ending)) + "_" +
                                    std::to_string(row.param.quarter);
                         });

TEST_F(SysproxyFaults, FastModeWhoseCoreDiesIsClearedUpByTheNextPoll) {
    Start();
    const UserProxy before = ReadUser();
    const Ran ran = RunChild({"fast-core-dies"});
    ASSERT_TRUE(ran.exited && ran.exitCode == 0) << ran.exitCode << " " << ran.output;
    EXPECT_THAT(Said(ran.output, "core"), testing::SizeIs(1));
    EXPECT_THAT(ran.output, testing::HasSubstr("running=0"));
    ExpectNoCoreLeft(ran, "core died");
    ExpectBack(before, "core died");
}

// A status poll that lands between the end-of-session restore and the process's end must not
// take the restored settings for "stolen": until the next start nothing listens on our port.
TEST_F(SysproxyFaults, APollAfterTheSessionEndRestoreLeavesTheUserTheirSettings) {
    Start();
    const UserProxy before = ReadUser();
    const Ran ran = RunChild({"fast-session-end"});
    ASSERT_TRUE(ran.exited && ran.exitCode == 0) << ran.exitCode << " " << ran.output;
    ASSERT_THAT(Said(ran.output, "poll"), testing::SizeIs(3)) << ran.output;
    const UserProxy after = ReadUser();
    EXPECT_EQ(OursLeftOver(after), "") << after << "; " << ran.output;
    EXPECT_EQ(after, before) << ran.output;
    ExpectNoCoreLeft(ran, "session end");
    RemoveLeftOverStopEvent(m_names.stopEvent());
    Recover("session end");
    ExpectBack(before, "session end");
}

// An emergency restore stuck for good (on a lock the crash left held) does not leave a hung
// program: the watchdog ends it, and the log-on restore finishes the job.
TEST_F(SysproxyFaults, AStuckEmergencyRestoreIsEndedByTheWatchdog) {
    Start();
    const UserProxy before = ReadUser();
    const Ran ran = RunChild({"fast-hang"});
    EXPECT_TRUE(ran.exited && ran.exitCode == kEmergencyRestoreTimedOut)
        << ran.exitCode << " " << ran.output;
    EXPECT_THAT(ran.output, testing::HasSubstr("hung at emergency"));
    ExpectNoCoreLeft(ran, "stuck restore");
    RemoveLeftOverStopEvent(m_names.stopEvent());
    EXPECT_TRUE(RunOnceValue());
    Recover("stuck restore");
    ExpectBack(before, "stuck restore");
}

// A loaded registry makes every change of the emergency restore slow: each well within the
// watchdog's limit, all of them together well beyond it. The watchdog lets a restore that keeps
// moving finish, and still ends one that then stops on a single change.
TEST_F(SysproxyFaults, TheWatchdogEndsOnlyARestoreThatStopsMoving) {
    const int limitMs = 1200, stepMs = 400;
    struct Row {
        const char* name;
        int stuckAt;  // the change it stops at for good, 0: none
    };
    // The fifth change is the last registry value of a restore without dial-up entries; the four
    // before it alone take longer than the limit.
    for (const Row row : {Row{"slow", 0}, Row{"slow, then stuck", 5}}) {
        SCOPED_TRACE(row.name);
        Start();
        const UserProxy before = ReadUser();
        const Ran ran = RunChild({"fast-slow-restore", std::to_string(limitMs),
                                  std::to_string(stepMs), std::to_string(row.stuckAt)});
        if (row.stuckAt == 0) {
            ASSERT_TRUE(ran.exited && ran.exitCode == 0) << ran.exitCode << " " << ran.output;
            const std::vector<std::string> took = Said(ran.output, "took");
            ASSERT_THAT(took, testing::SizeIs(1)) << ran.output;
            EXPECT_GT(std::stoi(took[0]), limitMs) << "the restore was not slow at all";
            EXPECT_EQ(ReadUser(), before) << ran.output;
            EXPECT_FALSE(RunOnceValue()) << "the restore was complete";
        } else {
            EXPECT_TRUE(ran.exited && ran.exitCode == kEmergencyRestoreTimedOut)
                << ran.exitCode << " " << ran.output;
            EXPECT_THAT(Said(ran.output, "moved"), testing::SizeIs(row.stuckAt - 1)) << ran.output;
            EXPECT_THAT(ran.output, testing::HasSubstr("hung at emergency"));
            EXPECT_TRUE(RunOnceValue());
        }
        ExpectNoCoreLeft(ran, row.name);
        RemoveLeftOverStopEvent(m_names.stopEvent());
        Recover(row.name);
        ExpectBack(before, row.name);
    }
}

// A quit whose restores all failed falls back to the emergency restore, which the watchdog may
// end: the self-help line is in the runner's log by then.
TEST_F(SysproxyFaults, AQuitThatFallsBackToTheEmergencyRestoreLogsTheSelfHelpFirst) {
    Start();
    const UserProxy before = ReadUser();
    const std::string errorFile = (m_dir.path() / "stderr.txt").string();
    const Ran ran = RunProgram(FaultChildPath(), {"quit-fallback-stuck"}, errorFile);
    EXPECT_TRUE(ran.exited && ran.exitCode == kEmergencyRestoreTimedOut)
        << ran.exitCode << " " << ran.output;
    EXPECT_THAT(ran.output, testing::HasSubstr("hung at emergency"));
    std::vector<std::string> logged;
    std::ifstream in(errorFile, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("[halvenor] ", 0) == 0) logged.push_back(line.substr(11));
    }
    ASSERT_GE(logged.size(), 3u) << ran.output;
    EXPECT_THAT(std::vector<std::string>(logged.end() - 3, logged.end()),
                testing::ElementsAre(testing::StartsWith("快速模式退出收尾:"),
                                     testing::StartsWith("系统代理退出还原:"),
                                     testing::StartsWith("★系统代理没能还原干净。")));
    ExpectNoCoreLeft(ran, "quit fallback");
    RemoveLeftOverStopEvent(m_names.stopEvent());
    DeleteValue(u"AutoConfigURL");
    Recover("quit fallback");
    ExpectBack(before, "quit fallback");
}

// The toolkit ends the process itself (the X11 display went away): the proxy goes back first,
// as on a crash.
TEST_F(SysproxyFaults, AnEndByTheToolkitRestoresTheProxyFirst) {
    Start();
    const UserProxy before = ReadUser();
    const Ran ran = RunChild({"fast-toolkit-exit"});
    EXPECT_TRUE(ran.exited && ran.exitCode == 1) << ran.exitCode << " " << ran.output;
    const UserProxy after = ReadUser();
    EXPECT_EQ(OursLeftOver(after), "") << after << "; " << ran.output;
    EXPECT_EQ(after, before);
    ExpectNoCoreLeft(ran, "toolkit exit");
    RemoveLeftOverStopEvent(m_names.stopEvent());
    Recover("toolkit exit");
    ExpectBack(before, "toolkit exit");
}

// The core died while no restore could work: later polls or a disable retry it; a runner killed
// meanwhile leaves it to the next start.
TEST_F(SysproxyFaults, ARestoreThatFailedAfterTheCoreDiedIsDoneLater) {
    for (const std::string end : {"polls", "disable", "kill"}) {
        const std::string row = "pending, then " + end;
        Start();
        const UserProxy before = ReadUser();
        const Ran ran = RunChild({"fast-pending", end});
        if (end == "kill") {
            EXPECT_FALSE(ran.exited) << row << ": " << ran.exitCode;
            // The other program's address goes; the next start can read the settings again.
            DeleteValue(u"AutoConfigURL");
            Recover(row);
        } else {
            EXPECT_TRUE(ran.exited && ran.exitCode == 0) << row << ": " << ran.exitCode;
            EXPECT_THAT(ran.output, testing::HasSubstr(end == "polls" ? "restored at poll 3"
                                                                      : "disable not_on"));
        }
        ExpectNoCoreLeft(ran, row);
        ExpectBack(before, row);
    }
}

}  // namespace
