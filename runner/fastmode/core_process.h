#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/named_event.h"
#include "runner/fastmode/core_launch.h"

namespace runner::fastmode {

// The fast-mode core as a child process: started in a kill-on-close job, its output copied by
// one reader thread into "core.log" (rotated at 2 MiB into "core.old.log") and into an in-memory
// tail, stopped through the named stop event or by termination.

// The waits of fast mode, in milliseconds; tests shorten them.
struct CoreTimings {
    int32_t stopWaitWithEventMs = 5000;
    int32_t stopWaitWithoutEventMs = 800;
    int32_t terminateWaitMs = 3000;
    int32_t probeIntervalMs = 200;
    int32_t probeBudgetMs = 8000;
    // How long an ended core's output may take to reach its end before the tail is read.
    int32_t outputEndWaitMs = 2000;
};

inline constexpr size_t kCoreReadChunk = 4096;
inline constexpr size_t kCoreTailBytes = 8192;
inline constexpr int64_t kCoreLogRotateBytes = 2 * 1024 * 1024;
inline constexpr uint32_t kCoreTerminateCode = 1;

// Guarded by its own mutex, which is always taken after the fast-mode mutex, never before; the
// reader thread takes only this one.
struct CoreLog {
    std::mutex mutex;
    std::unique_ptr<platform::files::WriteFile> file;  // null when none is open
    int64_t size = 0;
    std::u16string logPath, oldLogPath;
    std::string tail;  // the last kCoreTailBytes of this start's output and appended lines
    // The reader thread has stopped reading: the pipe's end, a failure or a cancel.
    bool readerDone = true;
    std::condition_variable readerDoneChanged;
};

// What fast mode holds of one core. A closed handle is cleared here, so "held" always means open.
// Used under the fast-mode mutex; not copyable.
struct CoreProcessState {
    std::unique_ptr<platform::child_process::Job> job;
    std::unique_ptr<platform::child_process::Process> process;
    std::unique_ptr<platform::named_event::NamedEvent> stopEvent;
    std::unique_ptr<platform::child_process::OutputReader> output;
    std::thread reader;
    CoreLog log;
    CoreTimings timings;
    // Where the core executable is looked for; empty: RunnerDir(). Tests point it elsewhere.
    std::u16string runnerDir;
    // The stop event's base name; empty: the brand's. The name is machine-wide, so tests give
    // one of their own.
    std::string stopEventName;
    // The control endpoint ("127.0.0.1:<port>") and secret the current start's configuration
    // gives the core; empty when it gives none.
    std::string controlAddress, controlSecret;
};

// The folder the core is started from: state.runnerDir, else RunnerDir().
std::u16string CoreRunnerDir(const CoreProcessState& state);

// A new stop event of that full name (Administrators and LocalSystem only); null when the name
// is empty, already in use (183) or the event cannot be made.
std::unique_ptr<platform::named_event::NamedEvent> CreateStopEvent(std::string_view fullName);

// Starts the core of `launch` and its reader; failures append one "start_core" fact (op
// "create_job", "set_job_limits", "create_pipe", "create_process", "assign_job",
// "resume_thread" or "start_reader") and leave nothing running.
bool StartCoreProcess(CoreProcessState& state, const CoreLaunchSpec& launch, std::string& detail);
// Step two of a start, on the process and output held: opens the log afresh (the tail too) and
// starts the reader. 0, or the error when the thread cannot be started (log closed again).
uint32_t StartCoreReader(CoreProcessState& state);
// Signals the stop event, waits, terminates if need be, then closes everything of the core.
// Facts go to `detail` when given.
void StopCoreProcess(CoreProcessState& state, std::string* detail);
// Ends the reader and closes the log; the process, its job and the stop event stay. Returns even
// while the core lives and writes nothing. Never from the reader thread.
void StopCoreOutput(CoreProcessState& state);
bool IsCoreAlive(CoreProcessState& state);

// The line and CR LF, through the log and the tail.
void CoreLogAppendLine(CoreProcessState& state, std::string_view line);
// True once the reader has stopped reading, waiting at most `ms`.
bool WaitForCoreOutputEnd(CoreProcessState& state, int32_t ms);
// A copy of the tail, taken under the log mutex.
std::string CopyCoreTail(CoreProcessState& state);

}  // namespace runner::fastmode
