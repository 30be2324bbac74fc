// Start and idle memory of the program beside a bare Qt window, started the same way, alternately:
// the time from the spawn to the first frame with content (the "first frame <N> ns" mark both
// write when HALVENOR_FIRST_FRAME_LOG asks), then RSS and PSS once the settle time after the start
// has passed, and whether the program runs a web-engine process or has the web engine or a GL
// driver loaded. Each run starts the program and the bare window one after the other, so their
// ratio in that run is measured under the same load: the median and spread of these paired
// ratios are set beside the goal, per round. With --baseline another build of the program is
// started in each run too. Linux only: it reads /proc.
//
//   startup_bench [--runs N] [--rounds N] [--settle-ms MS] [--label TEXT] [--baseline PROGRAM]
//                 PROGRAM BARE [-- PROGRAM ARGS...]

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves it to the program to declare this one; ChildEnvironment walks it up to its closing
// null pointer.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kMarkVariable[] = "HALVENOR_FIRST_FRAME_LOG";
// Counted from just before the spawn. The failure text in RunOnce spells out "30 s", so change the
// two together.
constexpr milliseconds kMarkDeadline{30000};
constexpr milliseconds kTermGrace{5000};
// The program's first frame within this multiple of the bare window's.
constexpr double kStartGoal = 1.5;

// ParseOptions fills this in, and a flag that is not given keeps its default. An empty `baseline`
// means that no baseline runs. `programArgs` go to the program and the baseline, not to the bare
// window.
struct Options {
    int runs = 11;
    int rounds = 1;
    // Counted from the spawn, not from the first frame: with 10000 ms and a first frame at 800 ms,
    // 9200 ms of waiting remain.
    milliseconds settle{10000};
    std::string label = "default";
    std::string program;
    std::string bare;
    std::string baseline;
    std::vector<std::string> programArgs;
};

struct Sample {
    double startMs = 0;
    double rssMiB = 0;
    double pssMiB = 0;
    bool webEngineProcess = false;
    bool webEngineLibrary = false;
    bool glDriver = false;
};

// RunOnce sets one of the two: the sample when the run succeeded, or else the reason it did not.
struct Outcome {
    std::optional<Sample> sample;
    std::string failure;
};

// Steady-clock time as a plain number. RunOnce subtracts it from the child's mark, so the mark has
// to come from the same clock.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Drops an inherited setting of the mark variable before adding its own, so the child sees one
// entry with the value 1. The "=" in the prefix keeps variables whose names merely begin the same
// way.
std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    const std::string prefix = std::string(kMarkVariable) + "=";
    for (char** entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*entry);
    }
    env.push_back(prefix + "1");
    return env;
}

// Takes the number from a line such as "first frame 5412300000 ns". Both conversions must succeed
// and the unit must be exactly "ns"; `%3s` reads at most three characters, which with the closing
// null fill `tail`. A line with other text in front does not match.
std::optional<int64_t> ParseMark(const std::string& line) {
    long long ns = 0;
    char tail[4] = {};
    if (std::sscanf(line.c_str(), "first frame %lld %3s", &ns, tail) == 2 &&
        std::strcmp(tail, "ns") == 0)
        return ns;
    return std::nullopt;
}

// Reads what the child wrote to standard error until `until`, returning at the mark when
// `stopAtMark`. Draining goes on during the settle time, so that a chatty program never blocks
// on a full pipe.
struct StderrReader {
    int fd = -1;
    // The start of a line whose newline has not arrived yet. It is kept between calls of Pump, so
    // a line split over two reads is joined again.
    std::string pending;
    std::vector<std::string> tail;  // the last lines, for a failure report
    // Set at end of file or on a read error, after which Pump returns at once. RunOnce also uses
    // it to tell a closed stream from a missed deadline.
    bool closed = false;

    // Returns the mark, or nothing once the time is up or the stream has closed. When it stops at
    // the mark, whatever followed in the same chunk stays in `pending` for the next call.
    std::optional<int64_t> Pump(Clock::time_point until, bool stopAtMark) {
        while (!closed) {
            const auto left =
                std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
            // The time left is cut to whole milliseconds, so a remainder under 1 ms counts as
            // over. This also keeps a negative timeout, which would wait without end, away from
            // poll().
            if (left <= 0) return std::nullopt;
            pollfd p{fd, POLLIN, 0};
            // Waits in slices of at most a second, which also keeps the value within an int
            // however long the settle time is.
            const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // Zero means that the last write end is closed. A helper process that inherited
            // standard error holds it open even after the program itself has ended.
            if (n <= 0) {
                closed = true;
                break;
            }
            pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                // Parsed before the line is moved into `tail`, which leaves `line` unspecified.
                const auto mark = ParseMark(line);
                tail.push_back(std::move(line));
                if (tail.size() > 8) tail.erase(tail.begin());
                if (mark && stopAtMark) return mark;
            }
        }
        return std::nullopt;
    }
};

// The whole of a /proc file, or nothing when it cannot be read: a process may end between any two
// reads (ESRCH, ENOENT), and libstdc++'s file streams throw on such a read error, so plain read()
// is used here.
std::optional<std::string> ReadProcFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return std::nullopt;
        }
        // A /proc file does not announce its length, so only a read of zero bytes shows the end.
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

std::string ProcPath(pid_t pid, const char* file) {
    return "/proc/" + std::to_string(pid) + "/" + file;
}

// Finds a line such as "Pss:   1234 kB" and returns 1234; strtol skips the blanks and stops before
// the unit. Without the check for the colon, "Pss" would also match "Pss_Anon:".
std::optional<long> SmapsKiB(pid_t pid, const char* field) {
    const auto text = ReadProcFile(ProcPath(pid, "smaps_rollup"));
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
    }
    return std::nullopt;
}

// The process's name, from its stat line (the name sits in parentheses and may hold anything,
// ")" included).
std::optional<std::string> ProcName(pid_t pid) {
    const auto text = ReadProcFile(ProcPath(pid, "stat"));
    if (!text) return std::nullopt;
    // The first "(" and the last ")" bound the name: "12 (a) b) S 1" gives "a) b".
    const size_t open = text->find('(');
    const size_t close = text->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    return text->substr(open + 1, close - open - 1);
}

// The children of every thread of `pid` (a child belongs to the thread that forked it). A process
// that has ended meanwhile has none.
std::vector<pid_t> Children(pid_t pid) {
    std::vector<pid_t> children;
    DIR* tasks = opendir(ProcPath(pid, "task").c_str());
    if (!tasks) return children;
    while (dirent* entry = readdir(tasks)) {
        // Skips "." and ".."; the other entries are thread ids.
        if (entry->d_name[0] == '.') continue;
        const auto text = ReadProcFile(ProcPath(pid, "task/") + entry->d_name + "/children");
        // The thread may have ended since the directory was read; the remaining threads are still
        // asked.
        if (!text) continue;
        std::istringstream in(*text);
        long child = 0;
        while (in >> child) {
            if (child > 0) children.push_back(static_cast<pid_t>(child));
        }
    }
    closedir(tasks);
    return children;
}

// Descendants of `root` whose name holds "QtWebEngine" (the helper processes fork their own).
// Only the root's own family is read; one that ends while it is read is skipped.
int WebEngineProcesses(pid_t root) {
    // Both the queue of processes to visit and the list of those seen. The root itself is not
    // counted, whatever its name.
    std::vector<pid_t> family{root};
    int count = 0;
    // Goes by index because the body appends to `family`, and a reallocation would invalidate
    // iterators. Newly found children are visited in later rounds, so the walk reaches
    // grandchildren too.
    for (size_t i = 0; i < family.size(); ++i) {
        for (const pid_t child : Children(family[i])) {
            if (std::find(family.begin(), family.end(), child) != family.end()) continue;
            family.push_back(child);
            const auto name = ProcName(child);
            // The kernel keeps 15 characters of a process name, so "QtWebEngineProcess" appears as
            // "QtWebEngineProc". Searching for the shorter part still finds it.
            if (name && name->find("QtWebEngine") != std::string::npos) ++count;
        }
    }
    return count;
}

// True when one of the names occurs in the memory map, where loaded libraries appear by path. It
// looks at this process alone, not at its helpers, and an unreadable map counts as not holding
// them.
bool MapsHold(pid_t pid, std::initializer_list<const char*> names) {
    const auto text = ReadProcFile(ProcPath(pid, "maps"));
    if (!text) return false;
    for (const char* name : names) {
        if (text->find(name) != std::string::npos) return true;
    }
    return false;
}

// Ends the child and reaps it, asking first and killing after the grace time. Until it is reaped
// its pid cannot be given to another process, so the signals reach the right one; do not call this
// for a child that waitpid() has already returned.
void EndChild(pid_t pid) {
    int status = 0;
    // A child that has already ended is reaped here without a signal.
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    kill(pid, SIGTERM);
    const auto until = Clock::now() + kTermGrace;
    while (Clock::now() < until) {
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        usleep(20000);
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be ignored, so this wait blocks; it is only repeated when a signal interrupts
    // it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "\n    " + line;
    return text;
}

// One full run: spawn, wait for the mark, let the program settle, read its figures, end it. On
// each return after a successful spawn the child has been reaped and the pipe closed, so that
// nothing of one run goes on into the next.
Outcome RunOnce(const std::string& path, const std::vector<std::string>& args,
                const Options& options) {
    Outcome outcome;
    int pipeFds[2];
    // Both ends close by themselves when the child executes its program. The copy that adddup2
    // makes on standard error does not carry the flag, so that is the one the child keeps.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        outcome.failure = std::string("pipe: ") + std::strerror(errno);
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The report goes to this program's standard output, so the child's own output must not mix
    // with it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);

    std::vector<std::string> argvText{path};
    argvText.insert(argvText.end(), args.begin(), args.end());
    // These pointers lead into the strings of `argvText`, which must neither change nor go away
    // before posix_spawn returns. The same holds for `envp` and `envText`.
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = ChildEnvironment();
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    // Taken right before the spawn, so the cost of creating the process is part of the start time.
    // The number is compared with the mark, the time point below serves for the deadlines.
    const int64_t startNs = NowNs();
    const Clock::time_point start = Clock::now();
    // posix_spawn returns the error number instead of setting errno, and takes the path as it is,
    // without a search through PATH.
    const int spawned =
        posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held its own write end open, the reader would not see end of file when the
    // child ends.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        outcome.failure = "cannot start " + path + ": " + std::strerror(spawned);
        return outcome;
    }

    StderrReader reader;
    reader.fd = pipeFds[0];
    const auto mark = reader.Pump(start + kMarkDeadline, true);
    if (!mark) {
        outcome.failure = reader.closed ? "it closed standard error (ended?) before its first frame"
                                        : "no first frame within 30 s";
        outcome.failure += "; its last lines:" + Joined(reader.tail);
        // A missing mark does not mean that the child has gone; it may still be running, with its
        // standard error closed or silent.
        EndChild(pid);
        close(pipeFds[0]);
        return outcome;
    }
    Sample sample;
    // Nanoseconds to milliseconds: a start at 5000000000 and a mark at 5412300000 give 412.3 ms.
    sample.startMs = static_cast<double>(*mark - startNs) / 1e6;
    // Waits out the rest of the settle time while emptying the pipe. A later mark is not wanted,
    // so the result is dropped.
    reader.Pump(start + options.settle, false);

    int status = 0;
    // A child that ended early is reaped by this call, so EndChild must not follow.
    if (waitpid(pid, &status, WNOHANG) == pid) {
        outcome.failure = "it ended during the settle time; its last lines:" + Joined(reader.tail);
        close(pipeFds[0]);
        return outcome;
    }
    // These readings have to come before EndChild, since the /proc entries go away with the
    // process. RSS and PSS are those of the started process alone; helpers are not added.
    const auto rss = SmapsKiB(pid, "Rss");
    const auto pss = SmapsKiB(pid, "Pss");
    sample.webEngineProcess = WebEngineProcesses(pid) > 0;
    sample.webEngineLibrary = MapsHold(pid, {"libQt6WebEngineCore"});
    sample.glDriver = MapsHold(pid, {"swrast_dri", "libLLVM"});
    EndChild(pid);
    close(pipeFds[0]);
    // Checked only after the child has ended and the pipe is closed, so this way out needs no
    // cleanup of its own.
    if (!rss || !pss) {
        outcome.failure = "cannot read its smaps_rollup";
        return outcome;
    }
    sample.rssMiB = static_cast<double>(*rss) / 1024.0;
    sample.pssMiB = static_cast<double>(*pss) / 1024.0;
    outcome.sample = sample;
    return outcome;
}

// Takes a copy because it sorts. 3, 1, 2 give 2; 1, 2, 3, 4 give 2.5; no values give 0.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Each median is taken on its own, so the start time and the memory figures may come from
// different runs. The last three fields count the runs in which the flag was set.
struct Summary {
    double startMs = 0, rssMiB = 0, pssMiB = 0;
    int runs = 0, webEngineProcess = 0, webEngineLibrary = 0, glDriver = 0;
};

Summary Summarise(const std::vector<Sample>& samples) {
    Summary s;
    std::vector<double> start, rss, pss;
    for (const Sample& sample : samples) {
        start.push_back(sample.startMs);
        rss.push_back(sample.rssMiB);
        pss.push_back(sample.pssMiB);
        s.webEngineProcess += sample.webEngineProcess;
        s.webEngineLibrary += sample.webEngineLibrary;
        s.glDriver += sample.glDriver;
    }
    s.runs = static_cast<int>(samples.size());
    s.startMs = Median(start);
    s.rssMiB = Median(rss);
    s.pssMiB = Median(pss);
    return s;
}

// The ratios of one run's figures, in the runs where both started.
struct Paired {
    std::vector<double> ratios;
    double median() const { return Median(ratios); }
    double min() const {
        // Without ratios there is no smallest element to dereference, so 0 stands for none.
        return ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
    }
    double max() const {
        return ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
    }
};

// One row of each program per run, in run order; a start that failed is none.
struct Round {
    // Index i means the same run in each filled column; PairStarts relies on it. `baseline` stays
    // empty when no baseline was asked for.
    std::vector<std::optional<Sample>> program, bare, baseline;
    double loadBefore = 0, loadAfter = 0;
};

// Divides a's start by b's, run by run, and skips a run that lacks either. With a = 300, none, 330
// and b = 200, 210, 220 the ratios are 1.5 and 1.5. The test for a positive start in b avoids
// dividing by zero.
Paired PairStarts(const std::vector<std::optional<Sample>>& a,
                  const std::vector<std::optional<Sample>>& b) {
    Paired paired;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] && b[i] && b[i]->startMs > 0)
            paired.ratios.push_back(a[i]->startMs / b[i]->startMs);
    }
    return paired;
}

// Positions no longer match run numbers in the result, so it serves for medians and not for
// pairing.
std::vector<Sample> Present(const std::vector<std::optional<Sample>>& samples) {
    std::vector<Sample> out;
    for (const auto& sample : samples) {
        if (sample) out.push_back(*sample);
    }
    return out;
}

double LoadAverage() {
    // The file starts with the one-minute average, and strtod stops after that number. An
    // unreadable file gives 0.
    const auto text = ReadProcFile("/proc/loadavg");
    return text ? std::strtod(text->c_str(), nullptr) : 0;
}

// The ratio shows as 0.00x when the bare figure is 0, as it is when no bare run succeeded.
void PrintRow(const char* figure, double program, double bare) {
    std::printf("| %-34s | %9.1f | %9.1f | %5.2fx |\n", figure, program, bare,
                bare > 0 ? program / bare : 0.0);
}

void PrintLoads(const char* who, const Summary& s) {
    std::printf(
        "%s: web-engine process in %d of %d runs, libQt6WebEngineCore loaded in %d, "
        "GL driver (swrast_dri/libLLVM) loaded in %d\n",
        who, s.webEngineProcess, s.runs, s.webEngineLibrary, s.glDriver);
}

// The paired ratio's median and spread beside the goal; true when the median meets it.
bool PrintPaired(const char* who, const Paired& paired) {
    // The median of no ratios is 0, which would pass the goal, so an empty set is ruled out first.
    const bool met = !paired.ratios.empty() && paired.median() <= kStartGoal;
    std::printf(
        "%s / bare, first frame, paired by run: median %.2fx, spread %.2fx-%.2fx over %zu "
        "runs (goal: at most %.1fx, %s)\n",
        who, paired.median(), paired.min(), paired.max(), paired.ratios.size(), kStartGoal,
        met ? "met" : "NOT met");
    return met;
}

// The table divides medians, while the lines under it take the median of per-run ratios, and the
// two can differ. Starts of 300, 100, 200 against 200, 100, 100 give 2.00x in the table but ratios
// of 1.5, 1 and 2, so 1.50x when paired.
void PrintRound(const Options& options, int round, const Round& r) {
    const Summary p = Summarise(Present(r.program));
    const Summary b = Summarise(Present(r.bare));
    const double settleS = static_cast<double>(options.settle.count()) / 1000.0;
    std::printf(
        "\n## %s, round %d of %d: medians of %d runs each (program %d, bare %d succeeded), settle "
        "%.1f s, load average %.1f before and %.1f after\n\n",
        options.label.c_str(), round, options.rounds, options.runs, p.runs, b.runs, settleS,
        r.loadBefore, r.loadAfter);
    std::printf("| %-34s | %9s | %9s | %6s |\n", "figure", "program", "bare", "ratio");
    // Each rule is two wider than its column, for the blanks on both sides: 34 + 2, 9 + 2, 6 + 2.
    std::printf("|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(11, '-').c_str(),
                std::string(11, '-').c_str(), std::string(8, '-').c_str());
    PrintRow("start to first frame (ms)", p.startMs, b.startMs);
    PrintRow("RSS after the settle time (MiB)", p.rssMiB, b.rssMiB);
    PrintRow("PSS after the settle time (MiB)", p.pssMiB, b.pssMiB);
    if (!options.baseline.empty()) {
        const Summary o = Summarise(Present(r.baseline));
        PrintRow("baseline start to first frame (ms)", o.startMs, b.startMs);
        PrintRow("baseline RSS after settle (MiB)", o.rssMiB, b.rssMiB);
        PrintRow("baseline PSS after settle (MiB)", o.pssMiB, b.pssMiB);
    }
    std::printf("\n");
    PrintPaired("program", PairStarts(r.program, r.bare));
    if (!options.baseline.empty()) {
        PrintPaired("baseline", PairStarts(r.baseline, r.bare));
        // Below 1 means that the program showed its first frame sooner than the baseline.
        const Paired versus = PairStarts(r.program, r.baseline);
        std::printf(
            "program / baseline, first frame, paired by run: median %.2fx, spread "
            "%.2fx-%.2fx\n",
            versus.median(), versus.min(), versus.max());
    }
    PrintLoads("program", p);
    PrintLoads("bare", b);
}

// The first two plain arguments are the program and the bare window; a third is refused. A known
// flag in last place has no value, so it falls through to the "--" test and is refused like an
// unknown one.
bool ParseOptions(int argc, char** argv, Options& options) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        const bool hasValue = i + 1 < argc;
        if (arg == "--runs" && hasValue) {
            // Text that is not a number becomes 0, which the check at the end refuses.
            options.runs = std::atoi(argv[++i]);
        } else if (arg == "--rounds" && hasValue) {
            options.rounds = std::atoi(argv[++i]);
        } else if (arg == "--settle-ms" && hasValue) {
            options.settle = milliseconds(std::atoll(argv[++i]));
        } else if (arg == "--label" && hasValue) {
            options.label = argv[++i];
        } else if (arg == "--baseline" && hasValue) {
            options.baseline = argv[++i];
        } else if (arg.rfind("--", 0) == 0) {
            return false;
        } else if (options.program.empty()) {
            options.program = arg;
        } else if (options.bare.empty()) {
            options.bare = arg;
        } else {
            return false;
        }
    }
    // What follows "--" is passed on unread, even if it looks like a flag. Without "--", `i` has
    // already reached `argc` and nothing is added.
    for (; i < argc; ++i) options.programArgs.emplace_back(argv[i]);
    return options.runs > 0 && options.rounds > 0 && options.settle.count() >= 0 &&
           !options.program.empty() && !options.bare.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: startup_bench [--runs N] [--rounds N] [--settle-ms MS] [--label TEXT] "
                     "[--baseline PROGRAM] PROGRAM BARE [-- PROGRAM ARGS...]\n");
        return 2;
    }
    enum class Who { program, baseline, bare };
    // The order within each run. A baseline goes between the program and the bare window, so all
    // three starts of a run lie close together in time.
    std::vector<Who> order{Who::program};
    if (!options.baseline.empty()) order.push_back(Who::baseline);
    order.push_back(Who::bare);

    int failures = 0;
    bool met = true;
    double worstMedian = 0;
    for (int round = 1; round <= options.rounds; ++round) {
        Round r;
        r.loadBefore = LoadAverage();
        for (int run = 1; run <= options.runs; ++run) {
            for (const Who who : order) {
                const std::string& path = who == Who::program    ? options.program
                                          : who == Who::baseline ? options.baseline
                                                                 : options.bare;
                const Outcome outcome = RunOnce(
                    path, who == Who::bare ? std::vector<std::string>{} : options.programArgs,
                    options);
                const char* name = who == Who::program    ? "program"
                                   : who == Who::baseline ? "baseline"
                                                          : "bare";
                auto& column = who == Who::program    ? r.program
                               : who == Who::baseline ? r.baseline
                                                      : r.bare;
                // Added even when the start failed, because a missing entry would shift the later
                // runs and pair the wrong ones.
                column.push_back(outcome.sample);
                if (!outcome.sample) {
                    ++failures;
                    std::fprintf(stderr, "[%s] round %d run %d, %s failed: %s\n",
                                 options.label.c_str(), round, run, name, outcome.failure.c_str());
                    continue;
                }
                // Progress goes to standard error, which leaves standard output to the report.
                std::fprintf(stderr,
                             "[%s] round %d run %d, %s: %.1f ms, RSS %.1f MiB, PSS %.1f MiB\n",
                             options.label.c_str(), round, run, name, outcome.sample->startMs,
                             outcome.sample->rssMiB, outcome.sample->pssMiB);
            }
        }
        r.loadAfter = LoadAverage();
        PrintRound(options, round, r);
        const Paired paired = PairStarts(r.program, r.bare);
        // One round that misses the goal, or has no complete pair, settles the answer for the
        // whole program.
        met = met && !paired.ratios.empty() && paired.median() <= kStartGoal;
        if (!paired.ratios.empty()) worstMedian = std::max(worstMedian, paired.median());
    }
    std::printf("\n%s: first frame within %.1fx of the bare window in every round: %s\n",
                options.label.c_str(), kStartGoal, met ? "yes" : "NO");
    // For bench/run-all: the worst round's median.
    std::printf("figure start_x_bare_%s %.3g - goal <= %.3g\n", options.label.c_str(), worstMedian,
                kStartGoal);
    if (failures > 0) std::printf("failed runs: %d\n", failures);
    std::fflush(stdout);
    // The exit status tells of failed starts only: a missed goal is printed but still ends with 0.
    // Wrong usage has ended with 2 above.
    return failures > 0 ? 1 : 0;
}
