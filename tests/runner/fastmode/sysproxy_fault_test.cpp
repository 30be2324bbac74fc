#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "runner/fastmode/fast_mode.h"
#include "runner/fastmode/fault_support.h"
#include "runner/fastmode/sysproxy_store.h"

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
        const std::string code = repair.output.substr(0, repair.output.find('\n'));
        const std::optional<std::string> command = RunOnceValue();
        if (code == "restored" || code == "cleared") {
            EXPECT_FALSE(command) << row << ": a completed restore leaves no log-on restore";
        }
        if (!command) return;
        DisarmLogonRestore();
        const size_t close = command->find('"', 1);
        ASSERT_EQ(command->substr(close + 1), " --restore-sysproxy") << row;
        RunProgram(command->substr(1, close - 1), {"--restore-sysproxy"});
    }
};

TEST_F(SysproxyFaults, EveryWayOutLeavesTheUserTheirSettings) {
    Start();
    const UserProxy before = ReadUser();
    const Ran dry = RunChild({"run", "0", "kill", "0"});
    ASSERT_TRUE(dry.exited);
    const int changes = dry.exitCode;
    ASSERT_GT(changes, 8);
    ASSERT_LT(changes, 100);
    EXPECT_EQ(ReadUser(), before);

    for (int step = 1; step <= changes; ++step) {
        for (Ending ending : {Ending::kill, Ending::crash, Ending::logoff}) {
            for (const char* variant : {"plain", "damaged", "foreign"}) {
                const std::string kind = variant;
                if (kind == "damaged" && ending != Ending::kill) continue;
                if (kind == "foreign" && ending == Ending::crash) continue;
                const std::string row =
                    "step " + std::to_string(step) + " " + EndingName(ending) + " " + kind;
                Start();
                const Ran ran = RunChild({"run", std::to_string(step), EndingName(ending),
                                          kind == "foreign" ? "1" : "0"});
                EXPECT_FALSE(ran.exited && ran.exitCode == changes) << row;
                if (kind == "damaged" &&
                    std::filesystem::exists(m_dir.path() / "local/Halvenor/sysproxy-backup.txt")) {
                    std::ofstream(m_dir.path() / "local/Halvenor/sysproxy-backup.txt") << "damaged";
                }
                Recover(row);

                const UserProxy after = ReadUser();
                EXPECT_EQ(OursLeftOver(after), "") << row << ": " << after;
                EXPECT_FALSE(RunOnceValue()) << row;
                if (kind == "plain") {
                    EXPECT_EQ(after, before) << row;
                } else if (kind == "foreign") {
                    EXPECT_EQ(after.server, "10.9.8.7:8080") << row;
                    EXPECT_EQ(after.enable, 1u) << row;
                    EXPECT_EQ(after.entries, before.entries) << row;
                }
            }
        }
    }
}

}  // namespace
