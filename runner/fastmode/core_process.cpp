/*
 * Runs the core as a child process, collects its output and stops it again. StartCoreProcess ties
 * the process to a job, and a reader thread then drains the output pipe into a rotating log file
 * and a short tail in memory. The log's file, size, tail and readerDone flag are shared between
 * threads and guarded by the log mutex. StopCoreProcess ends the process and the job, then
 * StopCoreOutput joins the reader, which must happen before the CoreProcessState goes away or is
 * started again.
 */
#include "runner/fastmode/core_process.h"

#include <chrono>
#include <system_error>

#include "platform/errors.h"
#include "runner/fastmode/core_files.h"
#include "runner/text_util.h"

namespace runner::fastmode {

namespace {

namespace child_process = platform::child_process;

constexpr auto kCancelRepeat = std::chrono::milliseconds(50);

// Under the log mutex.
void OpenCoreLog(CoreLog& log) {
    // Without a path or after a failed open there is simply no file, and output goes to the tail
    // alone.
    log.file.reset();
    log.size = 0;
    if (log.logPath.empty()) return;
    auto opened = platform::files::OpenForAppend(log.logPath);
    log.file = std::move(opened.file);
    log.size = opened.size;
}

// The caller holds the log mutex. The newest bytes win: with a limit of 100, a tail of 80 and 50
// new bytes make 130, and the oldest 30 go. The cut is by bytes, so the tail may begin inside a
// multi-byte character.
void AppendToTail(CoreLog& log, std::string_view bytes) {
    if (bytes.size() >= kCoreTailBytes) {
        log.tail.assign(bytes.substr(bytes.size() - kCoreTailBytes));
    } else {
        log.tail.append(bytes);
        if (log.tail.size() > kCoreTailBytes) log.tail.erase(0, log.tail.size() - kCoreTailBytes);
    }
}

void CoreLogWrite(CoreLog& log, std::string_view bytes) {
    // Needed because CoreLogAppendLine writes from other threads while the reader runs.
    std::lock_guard lock(log.mutex);
    AppendToTail(log, bytes);
    if (!log.file) return;
    // Checked before writing, so one chunk is never split over two files. With a limit of 1000, a
    // size of 990 and 20 new bytes, the full file is moved away and the new one starts with those
    // 20.
    if (log.size + static_cast<int64_t>(bytes.size()) > kCoreLogRotateBytes) {
        // Closed before the move, as Windows may refuse to rename a file that is still open.
        log.file.reset();
        // When the move fails the old file is reopened and the next write tries again.
        if (!log.oldLogPath.empty()) platform::files::MoveReplace(log.logPath, log.oldLogPath);
        OpenCoreLog(log);
        if (!log.file) return;
    }
    const uint32_t error = platform::files::WriteAll(*log.file, bytes);
    log.size += static_cast<int64_t>(bytes.size());
    if (error != 0) {
        // A full disk: the file stops here, and the tail says so once; the next start tries again.
        log.file.reset();
        AppendToTail(log, "\r\n[核心输出写不进日志文件(错误码 " + std::to_string(error) +
                              "),之后只留在内存里]\r\n");
    }
}

// Runs on its own thread with a bare pointer, so the state must stay at its address until
// StopCoreOutput has joined it.
void CoreLogReader(CoreProcessState* state) {
    uint8_t chunk[kCoreReadChunk];
    for (;;) {
        const int64_t got = state->output->Read(chunk, sizeof(chunk));
        // End of output, a cancel and a read error all end the loop alike.
        if (got <= 0) break;
        CoreLogWrite(state->log, std::string_view(reinterpret_cast<const char*>(chunk),
                                                  static_cast<size_t>(got)));
    }
    // The flag changes under the mutex, so a waiter cannot miss it between testing it and going to
    // sleep.
    std::lock_guard lock(state->log.mutex);
    state->log.readerDone = true;
    state->log.readerDoneChanged.notify_all();
}

bool Failed(std::string& detail, const char* operation, uint32_t error) {
    AppendDetail(detail, StepDetail("start_core", operation, error));
    return false;
}

child_process::Launch LaunchOf(const CoreLaunchSpec& core) {
    child_process::Launch launch;
    launch.program = Utf8ToWide(core.exePath);
    for (const std::string& argument : core.args) launch.arguments.push_back(Utf8ToWide(argument));
    launch.commandLine = Utf8ToWide(core.commandLine);
    launch.environment = BuildCoreEnvironment(core.extraEnvironment);
    launch.folder = Utf8ToWide(core.workingFolder);
    return launch;
}

// A started core that cannot go on: ended before anything is kept.
void Abandon(CoreProcessState& state, std::unique_ptr<child_process::Process> process,
             std::unique_ptr<child_process::OutputReader> output) {
    // Terminated before the handles go, and waited for so that the process is normally gone when
    // the caller reports the failure. The job goes last.
    process->Terminate(kCoreTerminateCode);
    process->Wait(state.timings.terminateWaitMs);
    process.reset();
    output.reset();
    state.job.reset();
}

}  // namespace

std::u16string CoreRunnerDir(const CoreProcessState& state) {
    // A folder set in the state takes precedence over the executable's own.
    return state.runnerDir.empty() ? RunnerDir() : state.runnerDir;
}

std::unique_ptr<platform::named_event::NamedEvent> CreateStopEvent(std::string_view fullName) {
    // No name means no event, and StopCoreProcess then uses its wait for a core without one.
    if (fullName.empty()) return nullptr;
    return platform::named_event::NamedEvent::Create(Utf8ToWide(fullName));
}

bool StartCoreProcess(CoreProcessState& state, const CoreLaunchSpec& launch, std::string& detail) {
    auto job = child_process::CreateJob();
    if (!job.job) return Failed(detail, "create_job", job.error);
    state.job = std::move(job.job);
    // Set before any process joins, so there is no moment at which a core in the job could outlive
    // it.
    if (const uint32_t error = state.job->SetKillOnClose(); error != platform::errors::kSuccess) {
        state.job.reset();
        return Failed(detail, "set_job_limits", error);
    }
    auto pipe = child_process::CreateOutputPipe();
    if (!pipe.reader) {
        state.job.reset();
        return Failed(detail, "create_pipe", pipe.error);
    }
    // Started suspended so that it is in the job before it runs any code; whatever it starts later
    // then belongs to the job too.
    auto started = child_process::StartSuspended(LaunchOf(launch), std::move(pipe.writer));
    if (!started.process) {
        pipe.reader.reset();
        state.job.reset();
        return Failed(detail, "create_process", started.error);
    }
    if (const uint32_t error = state.job->Assign(*started.process);
        error != platform::errors::kSuccess) {
        Abandon(state, std::move(started.process), std::move(pipe.reader));
        return Failed(detail, "assign_job", error);
    }
    if (const uint32_t error = started.process->Resume(); error != platform::errors::kSuccess) {
        Abandon(state, std::move(started.process), std::move(pipe.reader));
        return Failed(detail, "resume_thread", error);
    }
    // The state takes ownership only now, and must do so before StartCoreReader, whose thread
    // reads from state.output.
    state.process = std::move(started.process);
    state.output = std::move(pipe.reader);
    if (const uint32_t error = StartCoreReader(state); error != platform::errors::kSuccess) {
        // No reader, no core: a core whose output nobody drains would stall on a full pipe.
        Abandon(state, std::move(state.process), std::move(state.output));
        return Failed(detail, "start_reader", error);
    }
    return true;
}

uint32_t StartCoreReader(CoreProcessState& state) {
    {
        std::lock_guard lock(state.log.mutex);
        state.log.logPath = FastModeFilePath("core.log");
        state.log.oldLogPath = FastModeFilePath("core.old.log");
        state.log.tail.clear();
        // Reset before the thread exists: a flag left from an earlier run would end
        // WaitForCoreOutputEnd at once, and resetting it later could wipe out the new thread's own
        // signal.
        state.log.readerDone = false;
        OpenCoreLog(state.log);
    }
    try {
        // The former reader must have been joined, since assigning to a std::thread that is still
        // joinable ends the program.
        state.reader = std::thread(CoreLogReader, &state);
    } catch (const std::system_error& failure) {
        std::lock_guard lock(state.log.mutex);
        // No thread will ever set the flag, so it is set here and nobody waits for a reader that
        // does not exist.
        state.log.readerDone = true;
        state.log.file.reset();
        return static_cast<uint32_t>(failure.code().value());
    }
    return platform::errors::kSuccess;
}

void StopCoreProcess(CoreProcessState& state, std::string* detail) {
    const bool hadEvent = state.stopEvent != nullptr;
    // A failed signal is only noted; the wait and the forced end below still follow. With a null
    // `detail` it goes unrecorded.
    if (state.stopEvent && !state.stopEvent->Set() && detail)
        AppendDetail(*detail, StepDetail("signal_stop", "set_event", platform::errors::Last()));
    if (state.process) {
        state.process->Wait(hadEvent ? state.timings.stopWaitWithEventMs
                                     : state.timings.stopWaitWithoutEventMs);
        // Asked again without waiting: only a core that has not ended within its time is
        // terminated.
        if (!state.process->Wait(0)) {
            state.process->Terminate(kCoreTerminateCode);
            state.process->Wait(state.timings.terminateWaitMs);
        }
    }
    if (state.output) state.output->Cancel();
    state.process.reset();
    // Kill-on-close: whatever the core started ends with it.
    state.job.reset();
    // Comes after the process and job have been let go, and is the step that joins the reader and
    // closes the log file.
    StopCoreOutput(state);
    state.stopEvent.reset();
}

void StopCoreOutput(CoreProcessState& state) {
    if (state.output) state.output->Cancel();
    // False when no reader was started or it has already been joined, so a second stop does
    // nothing here.
    if (state.reader.joinable()) {
        // A cancel that comes while the reader is between two reads reaches nothing; the reader
        // sees the stop flag before its next read, but one already under way needs a cancel of
        // its own. So cancel again until the reader has finished.
        std::unique_lock lock(state.log.mutex);
        while (!state.log.readerDoneChanged.wait_for(lock, kCancelRepeat,
                                                     [&] { return state.log.readerDone; })) {
            // The reader needs this mutex to store its last chunk and to set readerDone, so it is
            // not held during the cancel.
            lock.unlock();
            state.output->Cancel();
            lock.lock();
        }
        lock.unlock();
        state.reader.join();
    }
    // Only after the join, because the reader uses state.output without a lock.
    state.output.reset();
    std::lock_guard lock(state.log.mutex);
    state.log.file.reset();
}

bool IsCoreAlive(CoreProcessState& state) {
    // A wait of 0 only looks and does not block; a state that holds no process counts as not
    // alive.
    return state.process && !state.process->Wait(0);
}

void CoreLogAppendLine(CoreProcessState& state, std::string_view line) {
    std::string bytes(line);
    bytes.append("\r\n");
    // The line goes the same way as the core's output and so lands in the tail too, where
    // ClassifyCoreStart searches for the core's failure words.
    CoreLogWrite(state.log, bytes);
}

bool WaitForCoreOutputEnd(CoreProcessState& state, int32_t ms) {
    std::unique_lock lock(state.log.mutex);
    // True once the reader has finished, at once if it already had; false when the time runs out
    // first.
    return state.log.readerDoneChanged.wait_for(lock, std::chrono::milliseconds(ms),
                                                [&] { return state.log.readerDone; });
}

std::string CopyCoreTail(CoreProcessState& state) {
    std::lock_guard lock(state.log.mutex);
    return state.log.tail;
}

}  // namespace runner::fastmode
