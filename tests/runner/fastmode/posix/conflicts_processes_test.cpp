#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process_list.h"
#include "runner/env_util.h"
#include "runner/fastmode/conflicts.h"
#include "runner/fastmode/fast_mode.h"
#include "runner/text_util.h"

// Conflict detection against real processes: copies of one small waiting program under the names
// of known clients and of the proxy core, started from this installation's folder, from another
// folder and from a folder named after a sibling brand, by a process other than this one.

using namespace runner::fastmode;
namespace fs = std::filesystem;

namespace {

fs::path InstallFolder() {
    return fs::path(runner::WideToUtf8(runner::ExePath())).parent_path();
}

class Copies {
  public:
    ~Copies() {
        if (m_group > 0) killpg(m_group, SIGKILL);
        if (m_starter > 0) waitpid(m_starter, nullptr, 0);
        for (const fs::path& file : m_installed) fs::remove(file);
    }

    fs::path Copy(const fs::path& folder, const std::string& name) {
        fs::create_directories(folder);
        const fs::path target = folder / name;
        fs::copy_file(InstallFolder() / "conflict_sleeper", target,
                      fs::copy_options::overwrite_existing);
        if (folder == InstallFolder()) m_installed.push_back(target);
        return target;
    }

    // A starter process of its own group runs `kept` and stays; `orphans` lose their parent.
    void Start(const std::vector<fs::path>& kept, const std::vector<fs::path>& orphans) {
        m_starter = fork();
        if (m_starter == 0) {
            setpgid(0, 0);
            auto run = [](const fs::path& program) {
                if (fork() == 0) {
                    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
                    _exit(127);
                }
            };
            for (const fs::path& program : kept) run(program);
            if (fork() == 0) {
                for (const fs::path& program : orphans) run(program);
                _exit(0);
            }
            pause();
            _exit(0);
        }
        setpgid(m_starter, m_starter);
        m_group = m_starter;
    }

  private:
    pid_t m_starter = -1;
    pid_t m_group = -1;
    std::vector<fs::path> m_installed;
};

// The report on this test's copies among the running processes. Another program's copies (a
// suite beside this one runs its own, and the stand-in core) have paths of their own and are
// left out; a process whose path was not read stays in.
std::vector<std::string> ConflictsOfTheCopies(const std::vector<fs::path>& copies) {
    std::vector<std::string> paths;
    for (const fs::path& copy : copies) paths.push_back(NormalisePath(fs::canonical(copy)));
    std::vector<ProcessRecord> records;
    for (ProcessRecord& record : SnapshotProcesses()) {
        if (record.path.empty() ||
            std::find(paths.begin(), paths.end(), NormalisePath(record.path)) != paths.end()) {
            records.push_back(std::move(record));
        }
    }
    return ConflictReport(records, BuildOwnSet(), ConflictContext{});
}

size_t Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(ConflictProcesses, RealCopiesAreFoundByNameFolderAndParent) {
    // Not under the usual test folder: its name holds this product's, which the core's folder
    // check would find.
    const fs::path root = fs::temp_directory_path() / ("conflicts-" + std::to_string(getpid()));
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{root};
    Copies copies;
    const fs::path other = root / "other";
    const std::vector<fs::path> kept = {
        copies.Copy(other, "clash-verge"),
        copies.Copy(other, "sparkle"),
        copies.Copy(other, "sparkle-service"),
        copies.Copy(other, "mysparkle"),
        copies.Copy(root / "Brisvane" / "core", "ulvan-core"),
        copies.Copy(InstallFolder(), "sparkle"),
    };
    const std::vector<fs::path> orphans = {copies.Copy(root / "tools", "ulvan-core")};
    copies.Start(kept, orphans);
    std::vector<fs::path> all = kept;
    all.insert(all.end(), orphans.begin(), orphans.end());

    // Wait until every copy runs under its own name, and the orphan has lost its parent.
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        lines = ConflictsOfTheCopies(all);
        const bool ready =
            Count(lines, "process:sparkle-service -> Sparkle") == 1 &&
            Count(lines, "process:clash-verge -> Clash Verge") == 1 &&
            std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                              return line.starts_with("process:ulvan-core (parent=") &&
                                     line.ends_with(") -> ?");
                          }) == 1 &&
            // Each copy is found only once it runs under its own name: wait for the last too.
            Count(lines, "process:sparkle -> Sparkle") == 1 &&
            std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                return line.starts_with("process:ulvan-core (parent=") &&
                       line.ends_with(") -> Brisvane");
            }) == 1;
        if (ready || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(Count(lines, "process:clash-verge -> Clash Verge"), 1u);
    // The copy in this installation's folder is ours: one line for the other.
    EXPECT_EQ(Count(lines, "process:sparkle -> Sparkle"), 1u);
    EXPECT_EQ(Count(lines, "process:sparkle-service -> Sparkle"), 1u);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.starts_with("process:ulvan-core (parent=") &&
                                       line.ends_with(") -> Brisvane");
                            }),
              1);
    for (const std::string& line : lines)
        EXPECT_THAT(line, testing::Not(testing::HasSubstr("mysparkle")));
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), testing::StartsWith("verdict:"));
    EXPECT_THAT(lines.back(), testing::HasSubstr("Clash Verge"));
    EXPECT_THAT(lines.back(), testing::HasSubstr("Sparkle"));
    EXPECT_THAT(lines.back(), testing::HasSubstr("Brisvane"));
    // The product's scan of every process finds them too.
    EXPECT_THAT(DetectNetworkConflicts(OwnProxyPorts()),
                testing::Contains("process:clash-verge -> Clash Verge"));
}

}  // namespace
