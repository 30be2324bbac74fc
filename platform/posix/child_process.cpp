#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "platform/posix/errno_map.h"
#include "platform/text.h"

namespace platform::child_process {
namespace {

uint32_t Fail(int error) {
    errno = error;
    return posix::SetLastFromErrno();
}

uint32_t Succeeded() {
    errors::SetLast(errors::kSuccess);
    return errors::kSuccess;
}

// A descriptor above the standard three, close-on-exec; -1 on failure (the original is closed).
int AboveStdio(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// ---- the output pipe

class PosixReader final : public OutputReader {
  public:
    PosixReader(int fd, int wakeRead, int wakeWrite)
        : m_fd(fd), m_wakeRead(wakeRead), m_wakeWrite(wakeWrite) {}
    ~PosixReader() override {
        close(m_fd);
        close(m_wakeRead);
        close(m_wakeWrite);
    }
    PosixReader(const PosixReader&) = delete;
    PosixReader& operator=(const PosixReader&) = delete;

    int64_t Read(uint8_t* buffer, size_t size) override {
        for (;;) {
            if (m_stopped.load()) {
                Fail(ECANCELED);
                return -1;
            }
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                posix::SetLastFromErrno();
                return -1;
            }
            if (fds[1].revents) continue;  // the flag above says why
            const ssize_t n = read(m_fd, buffer, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) posix::SetLastFromErrno();
            return n;
        }
    }

    void Cancel() override {
        m_stopped.store(true);
        // The wake pipe stays readable, so a read that begins later ends at once too.
        if (write(m_wakeWrite, "x", 1) < 0) {
            // full already: a wake-up is waiting
        }
    }

  private:
    int m_fd, m_wakeRead, m_wakeWrite;
    std::atomic<bool> m_stopped{false};
};

class PosixWriter final : public OutputWriter {
  public:
    explicit PosixWriter(int fd) : m_fd(fd) {}
    ~PosixWriter() override { close(m_fd); }
    PosixWriter(const PosixWriter&) = delete;
    PosixWriter& operator=(const PosixWriter&) = delete;
    int fd() const { return m_fd; }

  private:
    int m_fd;
};

// ---- processes

// Shared by a process and its job. The child stays a zombie until the last of them lets go, so
// its process id (and with it the group id) cannot be reused while either may signal it.
struct Child {
    pid_t pid = -1;
    int pidfd = -1;
    std::mutex mutex;
    bool ended = false;
    bool reaped = false;
    bool inJob = false;
    bool processOpen = true;

    ~Child() {
        if (pidfd >= 0) close(pidfd);
    }

    // Under the mutex.
    bool HasEnded() {
        if (ended) return true;
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            ended = errno == ECHILD;
        } else {
            ended = info.si_pid != 0;
        }
        return ended;
    }

    // Under the mutex; blocks until the child has ended unless `onlyIfEnded`.
    void Reap(bool onlyIfEnded) {
        if (reaped || (onlyIfEnded && !HasEnded())) return;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped = ended = true;
    }
};

class PosixProcess final : public Process {
  public:
    PosixProcess(std::shared_ptr<Child> child, int go, int failure)
        : m_child(std::move(child)), m_go(go), m_failure(failure) {}
    ~PosixProcess() override {
        // Never resumed: the child reads the end of its go pipe and leaves before exec.
        if (m_go >= 0) close(m_go);
        if (m_failure >= 0) close(m_failure);
        std::lock_guard lock(m_child->mutex);
        m_child->processOpen = false;
        if (!m_child->inJob) m_child->Reap(true);
    }
    PosixProcess(const PosixProcess&) = delete;
    PosixProcess& operator=(const PosixProcess&) = delete;

    uint32_t Resume() override {
        if (m_go < 0) return Succeeded();
        // A child that already left must not take this process with it (no SIGPIPE).
        const bool sent = send(m_go, "g", 1, MSG_NOSIGNAL) == 1;
        close(m_go);
        m_go = -1;
        if (!sent) return posix::SetLastFromErrno();
        // The failure pipe closes at a successful exec; otherwise it carries exec's errno.
        int error = 0;
        ssize_t n;
        do {
            n = read(m_failure, &error, sizeof(error));
        } while (n < 0 && errno == EINTR);
        close(m_failure);
        m_failure = -1;
        return n == sizeof(error) ? Fail(error) : Succeeded();
    }

    bool Wait(int32_t ms) override {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            {
                std::lock_guard lock(m_child->mutex);
                if (m_child->HasEnded()) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  until - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return false;
            if (m_child->pidfd >= 0) {
                pollfd p{m_child->pidfd, POLLIN, 0};
                poll(&p, 1, static_cast<int>(left));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 5)));
            }
        }
    }

    uint32_t Terminate(uint32_t) override {
        std::lock_guard lock(m_child->mutex);
        if (m_child->reaped) return Fail(ESRCH);
        const int rc = m_child->pidfd >= 0
                           ? static_cast<int>(syscall(SYS_pidfd_send_signal, m_child->pidfd,
                                                      SIGKILL, nullptr, 0))
                           : kill(m_child->pid, SIGKILL);
        return rc == 0 ? Succeeded() : posix::SetLastFromErrno();
    }

    uint32_t Id() const override { return static_cast<uint32_t>(m_child->pid); }

    const std::shared_ptr<Child>& child() const { return m_child; }

  private:
    std::shared_ptr<Child> m_child;
    int m_go;
    int m_failure;
};

// ---- the fork

struct SpawnRequest {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* folder = nullptr;
    int input = -1, output = -1, goRead = -1, goWrite = -1, failureRead = -1, failureWrite = -1;
    pid_t parent = 0;
    pid_t pid = -1;
    int error = 0;
    bool done = false;
};

[[noreturn]] void ReportAndLeave(int failureWrite, int error) {
    if (write(failureWrite, &error, sizeof(error)) < 0) {
        // nobody to tell
    }
    _exit(127);
}

// Between fork and exec: async-signal-safe calls only.
[[noreturn]] void RunChild(const SpawnRequest& r) {
    // The parent's ends: with ours open here, a parent that lets go would never be seen.
    close(r.goWrite);
    close(r.failureRead);
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != r.parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (r.input >= 0) {
        dup2(r.input, 0);
    } else {
        close(0);
    }
    dup2(r.output, 1);
    dup2(r.output, 2);
    if (r.folder[0] && chdir(r.folder) != 0) ReportAndLeave(r.failureWrite, errno);
    // Everything but the standard three closes at exec, whoever opened it and however.
    if (syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
        rlimit limit{};
        const int top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                            ? static_cast<int>(limit.rlim_cur)
                            : 65536;
        for (int fd = 3; fd < top; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    char go = 0;
    if (read(r.goRead, &go, 1) != 1) _exit(127);
    execve(r.program, r.argv, r.envp);
    ReportAndLeave(r.failureWrite, errno);
}

// Forks on a thread of its own that lives as long as the process: the parent-death signal
// follows the thread that forked, and a worker thread may end long before the child should.
class Spawner {
  public:
    static Spawner& Instance() {
        static Spawner* spawner = new Spawner;  // never destroyed: its thread runs to the end
        return *spawner;
    }

    void Run(SpawnRequest& request) {
        std::unique_lock lock(m_mutex);
        m_queue.push_back(&request);
        m_wake.notify_all();
        m_finished.wait(lock, [&] { return request.done; });
    }

  private:
    Spawner() {
        std::thread([this] { Loop(); }).detach();
    }

    void Loop() {
        for (;;) {
            SpawnRequest* request = nullptr;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return !m_queue.empty(); });
                request = m_queue.front();
                m_queue.pop_front();
            }
            const pid_t pid = fork();
            if (pid == 0) RunChild(*request);
            std::lock_guard lock(m_mutex);
            request->pid = pid;
            request->error = pid < 0 ? errno : 0;
            if (pid > 0) setpgid(pid, pid);  // whichever of the two comes first
            request->done = true;
            m_finished.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake, m_finished;
    std::deque<SpawnRequest*> m_queue;
};

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// ---- the job: the child's process group

class PosixJob final : public Job {
  public:
    ~PosixJob() override {
        if (!m_leader) return;
        std::lock_guard lock(m_leader->mutex);
        if (m_killOnClose && !m_leader->reaped) killpg(m_leader->pid, SIGKILL);
        m_leader->inJob = false;
        if (m_killOnClose) {
            m_leader->Reap(false);
        } else if (!m_leader->processOpen) {
            m_leader->Reap(true);
        }
    }

    uint32_t SetKillOnClose() override {
        m_killOnClose = true;
        return Succeeded();
    }

    uint32_t Assign(Process& process) override {
        if (m_leader) return Fail(EINVAL);
        m_leader = static_cast<PosixProcess&>(process).child();
        std::lock_guard lock(m_leader->mutex);
        m_leader->inJob = true;
        return Succeeded();
    }

  private:
    std::shared_ptr<Child> m_leader;
    bool m_killOnClose = false;
};

}  // namespace

Pipe CreateOutputPipe() {
    int ends[2], wake[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return {nullptr, nullptr, posix::SetLastFromErrno()};
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        const uint32_t error = posix::SetLastFromErrno();
        close(ends[0]);
        close(ends[1]);
        return {nullptr, nullptr, error};
    }
    Succeeded();
    return {std::make_unique<PosixReader>(ends[0], wake[0], wake[1]),
            std::make_unique<PosixWriter>(ends[1]), errors::kSuccess};
}

StartResult StartSuspended(const Launch& launch, std::unique_ptr<OutputWriter> output) {
    std::string program = text::Utf16ToUtf8(launch.program);
    std::string folder = text::Utf16ToUtf8(launch.folder);
    // What exec would refuse, refused now, as CreateProcessW refuses it at once.
    if (access(program.c_str(), X_OK) != 0) return {nullptr, posix::SetLastFromErrno()};
    struct stat info {};
    if (!folder.empty() && (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
        errors::SetLast(errors::kDirectory);
        return {nullptr, errors::kDirectory};
    }
    std::vector<std::string> arguments = {program}, environment;
    for (const std::u16string& argument : launch.arguments)
        arguments.push_back(text::Utf16ToUtf8(argument));
    for (const std::u16string& entry : launch.environment)
        environment.push_back(text::Utf16ToUtf8(entry));
    std::vector<char*> argv = Pointers(arguments), envp = Pointers(environment);

    // Close-on-exec from the first moment: a program another thread starts meanwhile must not
    // get it.
    const int writeEnd = fcntl(static_cast<PosixWriter&>(*output).fd(), F_DUPFD_CLOEXEC, 3);
    output.reset();
    const int input = AboveStdio(open("/dev/null", O_RDONLY | O_CLOEXEC));
    int go[2] = {-1, -1}, failure[2] = {-1, -1};
    uint32_t error = errors::kSuccess;
    if (writeEnd < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) != 0 ||
        pipe2(failure, O_CLOEXEC) != 0)
        error = posix::SetLastFromErrno();

    SpawnRequest request;
    if (error == errors::kSuccess) {
        request.program = program.c_str();
        request.argv = argv.data();
        request.envp = envp.data();
        request.folder = folder.c_str();
        request.input = input;
        request.output = writeEnd;
        request.goRead = go[0];
        request.goWrite = go[1];
        request.failureRead = failure[0];
        request.failureWrite = failure[1];
        request.parent = getpid();
        Spawner::Instance().Run(request);
        if (request.pid < 0) error = Fail(request.error);
    }
    for (int fd : {writeEnd, input, go[0], failure[1]}) {
        if (fd >= 0) close(fd);
    }
    if (error != errors::kSuccess) {
        for (int fd : {go[1], failure[0]}) {
            if (fd >= 0) close(fd);
        }
        return {nullptr, error};
    }
    auto child = std::make_shared<Child>();
    child->pid = request.pid;
    child->pidfd = static_cast<int>(syscall(SYS_pidfd_open, request.pid, 0));
    Succeeded();
    return {std::make_unique<PosixProcess>(std::move(child), go[1], failure[0]), errors::kSuccess};
}

JobResult CreateJob() {
    Succeeded();
    return {std::make_unique<PosixJob>(), errors::kSuccess};
}

void SurviveClosedOutput() {
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace platform::child_process
