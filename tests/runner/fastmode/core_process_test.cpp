/*
 * Runs real core processes and checks their whole life: output collected into the log file and the
 * in-memory tail, log rotation, what the child receives at its start, which pipes it inherits, and
 * how it is stopped. A test writes a configuration with the faults it wants, starts the core
 * through the fixture, and waits for "started" in the tail before it relies on the core being up.
 * Process, job, output reader and stop event live in one shared state, which StopCoreProcess
 * empties again.
 */
#include "runner/fastmode/core_process.h"

#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "foreign_process.h"
#include "runner/fastmode/core_launch.h"
#include "stand_in.h"

#if !defined(_WIN32)
#include "platform/env.h"
#include "support/full_disk.h"
#include "support/scoped_env.h"
#endif

namespace {

using namespace std::chrono_literals;
using runner::fastmode::IsCoreAlive;
using runner::fastmode::StopCoreProcess;
using stand_in::json;
using testing::HasSubstr;
using Clock = std::chrono::steady_clock;

class CoreProcess : public stand_in::Fixture {
  protected:
    // Takes a new free port at each call, so cores started one after another in a test do not
    // depend on the same port being released.
    json Config(const json& faults = json::object()) {
        return {{"listen", "127.0.0.1:" + std::to_string(stand_in::FreePort())},
                {"stand_in", faults}};
    }
};

int64_t MillisecondsSince(Clock::time_point began) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
}

// Standard output and errors share the one pipe into the log; appended lines join them.
TEST_F(CoreProcess, OutputReachesTheLogAndTheTail) {
    ASSERT_TRUE(Start(CoreLaunch(Config({{"stderr", {"错误输出一行"}}}))));
    ASSERT_TRUE(TailHas("started"));
    runner::fastmode::CoreLogAppendLine(state, "守护: 一行");
    const std::string tail = runner::fastmode::CopyCoreTail(state);
    EXPECT_THAT(tail, HasSubstr("错误输出一行"));
    EXPECT_THAT(tail, testing::EndsWith("守护: 一行\r\n"));
    // The file and the tail are equal only because this output is small; once it outgrows the
    // tail's limit, the tail keeps just the end.
    EXPECT_EQ(stand_in::ReadFile(LogPath("core.log")), tail);
}

#if !defined(_WIN32)
// On a full disk the log file stops and the tail says so once, with the system's code; what the
// core says afterwards still reaches the tail, which is what a failure report shows.
TEST_F(CoreProcess, AFullDiskStopsTheLogFileAndTheTailSaysSo) {
    FullDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
    // The redirection has to come before the start, so that the core's log is opened on the small
    // disk.
    ScopedEnv local(platform::env::kLocalAppDataVar, disk.path().u16string());
    std::filesystem::create_directories(disk.path() / "Halvenor" / "fastmode");
    ASSERT_TRUE(Start(CoreLaunch(Config())));
    ASSERT_TRUE(TailHas("started"));
    const std::filesystem::path log = disk.path() / "Halvenor" / "fastmode" / "core.log";
    const std::string before = stand_in::ReadFile(log);
    disk.fill();
    // The long line comes first because a short one might still fit into space the file already
    // holds on the disk.
    runner::fastmode::CoreLogAppendLine(state, std::string(8000, 'a'));
    runner::fastmode::CoreLogAppendLine(state, "守护: 之后一行");
    const std::string tail = runner::fastmode::CopyCoreTail(state);
    EXPECT_THAT(tail, HasSubstr("[核心输出写不进日志文件(错误码 112),之后只留在内存里]"));
    EXPECT_THAT(tail, testing::EndsWith("守护: 之后一行\r\n"));
    // The first and the last match are at the same place, so the notice was written once although
    // two lines came after the disk was full.
    EXPECT_EQ(tail.find("写不进日志文件"), tail.rfind("写不进日志文件")) << "once";
    EXPECT_EQ(stand_in::ReadFile(log).find("之后一行"), std::string::npos);
    disk.empty();
}
#endif

TEST_F(CoreProcess, ThreeMebibytesRotateOnceAndTheTailKeepsTheEnd) {
    const int64_t output = 3 * 1024 * 1024;
    ASSERT_TRUE(Start(CoreLaunch(Config({{"outputBytes", output}}))));
    ASSERT_TRUE(TailHas("started"));
    const auto current = std::filesystem::file_size(LogPath("core.log"));
    const auto old = std::filesystem::file_size(LogPath("core.old.log"));
    EXPECT_LE(current, uint64_t(runner::fastmode::kCoreLogRotateBytes));
    EXPECT_LE(old, uint64_t(runner::fastmode::kCoreLogRotateBytes));
    // Rotation replaces the old file, so a second one would lose the first part. Both files
    // together still holding all 3145728 bytes shows that there was just one.
    EXPECT_GE(current + old, uint64_t(output));
    EXPECT_EQ(stand_in::ReadFile(LogPath("core.old.log")), std::string(old, 'x'));
    const std::string tail = runner::fastmode::CopyCoreTail(state);
    // The tail is cut to exactly its limit from the front: it begins inside the filler and equals
    // the end of the current log.
    EXPECT_EQ(tail.size(), runner::fastmode::kCoreTailBytes);
    EXPECT_THAT(tail, testing::StartsWith("xxxx"));
    EXPECT_THAT(stand_in::ReadFile(LogPath("core.log")), testing::EndsWith(tail));
}

TEST_F(CoreProcess, StopsThroughTheEventOrElseByTermination) {
    struct Case {
        const char* what;
        json faults;
        bool event;
        bool endsItself;
    } cases[] = {
        {"the event: it ends itself", json::object(), true, true},
        {"an event it ignores: terminated", {{"event", "ignore"}}, true, false},
        {"no event: terminated", json::object(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name;
        if (c.event) {
            name = stand_in::UniqueEventName();
            state.stopEvent = runner::fastmode::CreateStopEvent(name);
            ASSERT_TRUE(state.stopEvent);
        }
        // The wait is long where the core should end by itself, so a slow machine does not force a
        // termination, and short where the event is ignored and the wait must run out.
        state.timings.stopWaitWithEventMs = c.endsItself ? 5000 : 300;
        const size_t before = Records().size();
        ASSERT_TRUE(Start(CoreLaunch(Config(c.faults), name)));
        ASSERT_TRUE(TailHas("started"));
        std::string detail;
        StopCoreProcess(state, &detail);
        EXPECT_EQ(detail, "");
        EXPECT_FALSE(state.process || state.job || state.output || state.stopEvent);
        const std::vector<json> records = Records();
        // Each start adds one record, and a core that ends by itself adds a second with "stopped".
        // A terminated core has no chance to write it, so the count tells the two ways apart.
        ASSERT_EQ(records.size(), before + (c.endsItself ? 2 : 1));
        EXPECT_EQ(records.back().contains("stopped"), c.endsItself);
    }
}

TEST_F(CoreProcess, StoppingACoreThatEndedReturnsAtOnce) {
    // Longer than the limit checked below, so a stop that sat out this wait for a dead core would
    // fail the test.
    state.timings.stopWaitWithoutEventMs = 5000;
    ASSERT_TRUE(Start(CoreLaunch(Config({{"exit", {{"code", 3}}}}))));
    // The output can end slightly before the process does, hence the loop that follows.
    ASSERT_TRUE(runner::fastmode::WaitForCoreOutputEnd(state, 10000));
    while (IsCoreAlive(state)) std::this_thread::sleep_for(10ms);
    const auto began = Clock::now();
    StopCoreProcess(state, nullptr);
    EXPECT_LT(MillisecondsSince(began), 2000);
}

TEST_F(CoreProcess, ClosingTheJobEndsTheCore) {
    ASSERT_TRUE(Start(CoreLaunch(Config())));
    ASSERT_TRUE(TailHas("started"));
    // Nothing else asks the core to end here, so its exit within five seconds is the job's doing.
    state.job.reset();
    EXPECT_TRUE(state.process->Wait(5000));
}

// What the core receives: its arguments as the runner quoted them, the runner's environment
// without the core's own variables but with the stop event's last, its folder and the file.
TEST_F(CoreProcess, TheCoreReceivesWhatTheSpecSays) {
    ScopedEnv inherited(u"XANDEL_STOP_EVENT", u"Global\\inherited"), lower(u"ulvan_level", u"9"),
        kept(u"HALVENOR_SEEN", u"1");
    // The space in the folder's name forces the executable's path to be quoted.
    const std::filesystem::path folder = dir() / "core folder";
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(std::filesystem::path(runner::fastmode::RunnerDir()) /
                                   std::string(runner::fastmode::kCoreExeName),
                               folder / std::string(runner::fastmode::kCoreExeName));
    const std::string name = stand_in::UniqueEventName();
    state.stopEvent = runner::fastmode::CreateStopEvent(name);
    ASSERT_TRUE(state.stopEvent);
    const json config = Config();
    auto launch = CoreLaunch(config, name, folder);
    for (const std::string odd : {"", "two words", "tab\there", "say \"hi\"", "trail\\",
                                  "trail space\\", "back\\\\\"quote", "中文 参数"}) {
        // Each argument is added raw to the list and quoted to the command line, because both must
        // describe the same arguments. The record further down shows whether the child's parser
        // gets the raw ones back.
        launch.args.push_back(odd);
        launch.commandLine += " " + runner::fastmode::QuoteArg(odd);
    }
    ASSERT_TRUE(Start(launch));
    ASSERT_TRUE(TailHas("started"));

    const json record = Records().back();
    EXPECT_EQ(record["args"], json(launch.args));
    EXPECT_EQ(std::filesystem::path(runner::Utf8ToWide(record["cwd"].get<std::string>())), folder);
    const auto names = record["env"].get<std::vector<std::string>>();
    EXPECT_THAT(names, testing::Contains("HALVENOR_SEEN"));
    EXPECT_THAT(names, testing::Not(testing::Contains("ulvan_level")));
    // Last of the runner's. Wine sets a few of its own again when it starts a process, at the
    // end of the block.
    std::set<std::string> runners;
    // The search for '=' starts at index 1 because Windows has entries such as "=C:=C:\dir", whose
    // names begin with that sign.
    for (const std::u16string& entry : platform::env::Entries()) {
        const std::string variable = runner::WideToUtf8(entry.substr(0, entry.find(u'=', 1)));
        if (variable.rfind("WINE", 0) != 0 && variable.rfind("System", 0) != 0)
            runners.insert(variable);
    }
    // Only names the runner has as well are compared. The stop event is among them, since the
    // scoped variable above put an inherited one into the runner's environment.
    std::vector<std::string> passed;
    std::copy_if(names.begin(), names.end(), std::back_inserter(passed),
                 [&](const std::string& variable) { return runners.count(variable); });
    ASSERT_FALSE(passed.empty());
    EXPECT_EQ(passed.back(), "XANDEL_STOP_EVENT");
    // Exactly one of the core's variables arrives, and it holds the new event's name, not the
    // inherited one.
    EXPECT_EQ(record["vars"], json({{"XANDEL_STOP_EVENT", name}}));
    EXPECT_EQ(record["config"], config.dump());
}

// Another child this process starts meanwhile (a latency-test core) and fast mode's core must not
// hold each other's pipes: each output must end when its own writer does.
TEST_F(CoreProcess, InheritsOnlyItsOwnPipeAndLendsItToNobody) {
    {
        SCOPED_TRACE("a pipe open for inheritance when the core starts");
        InheritablePipe foreign;
        ASSERT_TRUE(Start(CoreLaunch(Config())));
        ASSERT_TRUE(TailHas("started"));
        // With this end closed, the reader sees the end only if the core holds no copy of it. The
        // core is still alive afterwards, so its exit cannot be what closed a copy.
        foreign.CloseWriteEnd();
        EXPECT_TRUE(foreign.ReadSeesEndWithin(2000));
        EXPECT_TRUE(IsCoreAlive(state));
        StopCoreProcess(state, nullptr);
    }
    {
        SCOPED_TRACE("a child that inherits all it can, started while the core runs");
        ASSERT_TRUE(Start(CoreLaunch(Config({{"exit", {{"code", 1}}}, {"exitAfterMs", 1500}}))));
        ASSERT_TRUE(TailHas("started"));
        const std::filesystem::path hang = dir() / "hang.json";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the child reads it.
        std::ofstream(hang) << json({{"stand_in", {{"hang", true}}}}).dump();
        InheritingChild other(std::filesystem::path(runner::fastmode::RunnerDir()) /
                                  std::string(runner::fastmode::kCoreExeName),
                              {"-urltest", "-c", hang.string()});
        // The core ends after 1.5 seconds while the other child hangs on. Had that child inherited
        // the core's pipe, the output would not end before the child did.
        EXPECT_TRUE(runner::fastmode::WaitForCoreOutputEnd(state, 8000));
        EXPECT_TRUE(other.Running());
    }
}

// A disable whose restore failed stops the output of a live core that says nothing: the reader
// must end whether the cancel finds it waiting in a read or about to begin one.
TEST_F(CoreProcess, StopCoreOutputReturnsWhileASilentCoreLives) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(Start(CoreLaunch(Config({{"noListen", true}}))));
        // Odd rounds wait 20, 60, 100 and 140 ms, so the reader is likely to be waiting in a read
        // already; even rounds cancel right after the start.
        if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
        const auto began = Clock::now();
        runner::fastmode::StopCoreOutput(state);
        EXPECT_LT(MillisecondsSince(began), 3000);
        EXPECT_FALSE(state.output || state.reader.joinable());
        // Stopping the output ends the reader and frees the pipe but must leave the core running;
        // only the next call ends it.
        EXPECT_TRUE(IsCoreAlive(state));
        StopCoreProcess(state, nullptr);
    }
}

}  // namespace
