#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A child process started suspended, its output and errors in one pipe, inside a kill-on-close
// job. Failures give a Win32 error code, with platform::errors::Last() set to it as well.
//   Windows: CreateJobObjectW with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE; an anonymous pipe whose
//            write end is inheritable only for the one CreateProcessW call, which runs with
//            CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT and a handle list
//            (PROC_THREAD_ATTRIBUTE_HANDLE_LIST) of "NUL" and that write end, so it inherits
//            nothing else that this process holds; the job closes with this process too.
//   POSIX:   the job is the child's own process group, killed (SIGKILL) when the job closes; the
//            child gets SIGKILL when this process dies (PR_SET_PDEATHSIG; it is forked from a
//            thread that lives as long as the process, since the signal follows the forking
//            thread); "suspended" means it waits before exec until resumed; /dev/null, the write
//            end and nothing else reach the exec (every other descriptor is close-on-exec).
//            Terminate sends SIGKILL; the exit code cannot be chosen.
namespace platform::child_process {

struct Launch {
    std::u16string program;  // full path of the executable
    // POSIX: argv after the program (argv[0] is the program). Windows uses `commandLine` instead.
    std::vector<std::u16string> arguments;
    // Windows: the whole command line, program first, quoted by the caller.
    std::u16string commandLine;
    // The child's whole environment: "NAME=value" entries in block order.
    std::vector<std::u16string> environment;
    std::u16string folder;  // working folder
};

// The read end of the output pipe: never inherited by any child.
class OutputReader {
  public:
    virtual ~OutputReader() = default;  // closes the read end
    // Blocks for bytes: their count; 0 at the pipe's end (every write end is closed); -1 when
    // cancelled or failed.
    virtual int64_t Read(uint8_t* buffer, size_t size) = 0;
    // From any thread: marks the reader stopped (every later Read gives -1 at once) and ends a
    // Read that is waiting. On Windows only a read already waiting in the system can be ended
    // (CancelIoEx): one about to begin misses it, so a caller repeats the cancel until its
    // reading thread has finished.
    virtual void Cancel() = 0;
};

// The write end, for one child only; consumed by StartSuspended.
class OutputWriter {
  public:
    virtual ~OutputWriter() = default;
};

struct Pipe {
    std::unique_ptr<OutputReader> reader;  // both null on failure
    std::unique_ptr<OutputWriter> writer;
    uint32_t error = 0;
};

Pipe CreateOutputPipe();

class Process {
  public:
    virtual ~Process() = default;  // closes our handle; the process itself runs on
    // Lets a suspended process run.
    virtual uint32_t Resume() = 0;
    // True once the process has ended, waiting at most `ms` (0: just look).
    virtual bool Wait(int32_t ms) = 0;
    virtual uint32_t Terminate(uint32_t exitCode) = 0;
    virtual uint32_t Id() const = 0;
};

struct StartResult {
    std::unique_ptr<Process> process;  // null on failure
    uint32_t error = 0;
};

// Starts `launch` suspended with input from the null device (none when it cannot be opened) and
// output and errors into `output`, which is closed in this process whatever the outcome.
StartResult StartSuspended(const Launch& launch, std::unique_ptr<OutputWriter> output);

class Job {
  public:
    virtual ~Job() = default;  // closes; with kill-on-close every process in it ends
    virtual uint32_t SetKillOnClose() = 0;
    virtual uint32_t Assign(Process& process) = 0;
};

struct JobResult {
    std::unique_ptr<Job> job;  // null on failure
    uint32_t error = 0;
};

JobResult CreateJob();

// A write to a pipe nobody reads fails instead of ending the process (POSIX: SIGPIPE ignored;
// Windows: already so).
void SurviveClosedOutput();

}  // namespace platform::child_process
