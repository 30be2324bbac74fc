/*
 * Starts a helper program as a child process once for each combination of step, ending and
 * variant, and checks the proxy settings the parent process reads afterwards. Parent and child
 * meet only in the settings and backup stored on disk, which is why the fixture rebuilds those
 * folders before each run. A dry run comes first, because its exit status tells how many steps the
 * loops must cover. Each later run is cut short, put through recovery, and judged by rules that
 * depend on the variant.
 */
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "runner/fastmode/fast_mode.h"
#include "runner/fastmode/sysproxy_store.h"

// The fault matrix: a process applies and restores and is ended after every single change, by a
// kill, a crash or the end of the session; then recovery runs as in the product (the next start's
// repair, then the log-on restore). The user must always get their settings back, or keep the
// setting another program made, and never be left with a proxy on our port where nothing listens.

using namespace runner::fastmode;

namespace {

struct Ran {
    // Raw waitpid status, to be decoded with WIFEXITED and WEXITSTATUS; it stays -1 when no pipe
    // could be made.
    int status = -1;
    std::string output;
};

Ran RunChild(const std::vector<std::string>& arguments) {
    const std::string child =
        (std::filesystem::path(runner::WideToUtf8(runner::ExePath())).parent_path() /
         "sysproxy_fault_child")
            .string();
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        // These pointers borrow from child and arguments, so both must stay alive and unchanged
        // until execv.
        std::vector<char*> argv{const_cast<char*>(child.c_str())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(child.c_str(), argv.data());
        // Reached only when execv fails. _exit ends the forked copy without running the test
        // program's exit handlers or flushing its stdio buffers a second time.
        _exit(127);
    }
    // The parent must drop its own write end, or read would never report end of file after the
    // child ends.
    close(pipeFds[1]);
    Ran ran;
    char buffer[256];
    // Drain the pipe before waiting: a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        ran.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    while (waitpid(pid, &ran.status, 0) < 0 && errno == EINTR) {
    }
    return ran;
}

// The names below serve both as the child's argument and as the label of a failed row.
enum class Ending { kill, crash, logoff };
const char* EndingName(Ending ending) {
    return ending == Ending::kill ? "kill" : ending == Ending::crash ? "crash" : "logoff";
}

class SysproxyFaults : public SysproxyStore {
  protected:
    std::filesystem::path Registry() const { return m_dir.path() / "config/Halvenor/registry"; }

    // PAC with automatic detection, a remembered manual server, and two entries of their own.
    void Start() {
        std::filesystem::remove_all(m_dir.path() / "config");
        std::filesystem::remove_all(m_dir.path() / "local");
        std::filesystem::create_directories(m_dir.path() / "local");
        std::filesystem::create_directories(Registry());
        std::ofstream(Registry() / "phonebook.txt") << "Office VPN\nДом\n";
        // 13 is 8 + 4 + 1: automatic detection, PAC and direct. The proxy bit, 2, is off, so the
        // server is stored but not in use.
        SetLan(Options(13, "proxy.corp:3128", "*.corp;<local>", "http://wpad.corp/proxy.pac"));
        SetEntry("Office VPN", Options(3, "10.0.0.1:3128", "*.corp", ""));
        SetEntry("Дом", Options(5, "", "", "http://home/pac"));
    }

    static void SetEntry(const std::string& name, const PerConnOptions& options) {
        platform::proxy_options::Options entry;
        entry.flags = options.flags;
        entry.hasServer = options.hasServer;
        entry.server = runner::Utf8ToWide(options.server);
        entry.hasBypass = options.hasBypass;
        entry.bypass = runner::Utf8ToWide(options.bypass);
        entry.hasPac = options.hasPac;
        entry.autoConfigUrl = runner::Utf8ToWide(options.autoConfigUrl);
        platform::proxy_options::Set(runner::Utf8ToWide(name).c_str(), entry);
    }

    // What a user's programs would be sent to that is ours, with nothing listening there now.
    static std::string OursLeftOver(const UserProxy& user) {
        // An entry counts only with its proxy bit on and its server on one of our ports, so a
        // remembered server that is switched off is no leftover. The LAN is judged by its enable
        // value instead.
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
        // The search starts at 1 to skip the opening quote. For "/a/b" --restore-sysproxy it gives
        // 5: characters 1 to 4 are the path, and everything from 6 on is the argument with its
        // leading space.
        const size_t close = command->find('"', 1);
        ASSERT_EQ(command->substr(close + 1), " --restore-sysproxy") << row;
        EXPECT_EQ(command->substr(1, close - 1),
                  (std::filesystem::path(runner::WideToUtf8(runner::ExePath())).parent_path() /
                   "sysproxy_fault_child")
                      .string());
        RunChild({"--restore-sysproxy"});
    }
};

TEST_F(SysproxyFaults, EveryWayOutLeavesTheUserTheirSettings) {
    Start();
    const UserProxy before = ReadUser();
    ASSERT_EQ(before.entries.size(), 2u);
    const Ran dry = RunChild({"run", "0", "kill", "0"});
    ASSERT_TRUE(WIFEXITED(dry.status));
    const int changes = WEXITSTATUS(dry.status);
    ASSERT_GT(changes, 10);
    // The count travels as an exit status, so this bound also rejects the 127 of a failed execv.
    ASSERT_LT(changes, 100);
    EXPECT_EQ(ReadUser(), before);

    for (int step = 1; step <= changes; ++step) {
        for (Ending ending : {Ending::kill, Ending::crash, Ending::logoff}) {
            for (const char* variant : {"plain", "damaged", "foreign"}) {
                const std::string kind = variant;
                // With the next line this leaves six runs a step: three plain, one damaged, two
                // foreign.
                if (kind == "damaged" && ending != Ending::kill) continue;
                if (kind == "foreign" && ending == Ending::crash) continue;
                const std::string row =
                    "step " + std::to_string(step) + " " + EndingName(ending) + " " + kind;
                Start();
                const Ran ran = RunChild({"run", std::to_string(step), EndingName(ending),
                                          kind == "foreign" ? "1" : "0"});
                // A normal exit with the full count would mean the ending never struck, and the
                // row would prove nothing.
                EXPECT_FALSE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == changes) << row;
                if (kind == "damaged" &&
                    std::filesystem::exists(m_dir.path() / "local/Halvenor/sysproxy-backup.txt")) {
                    std::ofstream(m_dir.path() / "local/Halvenor/sysproxy-backup.txt") << "damaged";
                }
                Recover(row);

                const UserProxy after = ReadUser();
                // A damaged row stops at this check and the next, since an unreadable backup
                // cannot promise the exact old settings.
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
