/*
 * Starts a child process whose standard output and error run into one pipe, and lets the caller
 * read, await, end or group it through a job. The order is CreateOutputPipe, then StartSuspended,
 * which takes over the write end and closes this process's copy, then Job::Assign if a job is
 * used, then Resume. Reading ends once the last write end closes, which is why that copy must not
 * linger. Each object owns its handles and closes them when destroyed. Results are Win32 codes,
 * with the thread's last error kept in step.
 */
#include "platform/child_process.h"

#include <windows.h>

#include <atomic>
#include <vector>

#include "platform/errors.h"
#include "platform/win/wide.h"

namespace platform::child_process {
namespace {

// A Win32 call that succeeds need not clear the last error, so an older failure could otherwise
// still show there.
uint32_t Succeeded() {
    SetLastError(ERROR_SUCCESS);
    return errors::kSuccess;
}

uint32_t Fail(DWORD error) {
    SetLastError(error);
    return error;
}

class Win32Reader final : public OutputReader {
  public:
    explicit Win32Reader(HANDLE handle) : m_handle(handle) {}
    ~Win32Reader() override { CloseHandle(m_handle); }
    Win32Reader(const Win32Reader&) = delete;
    Win32Reader& operator=(const Win32Reader&) = delete;

    int64_t Read(uint8_t* buffer, size_t size) override {
        if (m_stopped.load()) {
            Fail(ERROR_OPERATION_ABORTED);
            return -1;
        }
        DWORD got = 0;
        if (!ReadFile(m_handle, buffer, static_cast<DWORD>(size), &got, nullptr)) {
            // Every write end closed: the end of the output, not a failure.
            if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
            return -1;
        }
        return got;
    }

    void Cancel() override {
        // CancelIoEx reaches only a read already pending; the flag makes every read begun later
        // fail with ERROR_OPERATION_ABORTED.
        m_stopped.store(true);
        CancelIoEx(m_handle, nullptr);
    }

  private:
    HANDLE m_handle;
    std::atomic<bool> m_stopped{false};
};

// Nothing is written through this class: it only owns the pipe's write end until StartSuspended
// has handed it to the child.
class Win32Writer final : public OutputWriter {
  public:
    explicit Win32Writer(HANDLE handle) : m_handle(handle) {}
    ~Win32Writer() override { CloseHandle(m_handle); }
    Win32Writer(const Win32Writer&) = delete;
    Win32Writer& operator=(const Win32Writer&) = delete;
    HANDLE handle() const { return m_handle; }

  private:
    HANDLE m_handle;
};

class Win32Process final : public Process {
  public:
    Win32Process(HANDLE process, HANDLE thread) : m_process(process), m_thread(thread) {}
    ~Win32Process() override {
        if (m_thread) CloseHandle(m_thread);
        CloseHandle(m_process);
    }
    Win32Process(const Win32Process&) = delete;
    Win32Process& operator=(const Win32Process&) = delete;

    uint32_t Resume() override {
        // The thread handle doubles as the "still suspended" mark: null means already resumed, so
        // a second call succeeds without doing anything. When ResumeThread fails the handle stays,
        // and the call can be repeated.
        if (!m_thread) return Succeeded();
        if (ResumeThread(m_thread) == static_cast<DWORD>(-1)) return GetLastError();
        CloseHandle(m_thread);
        m_thread = nullptr;
        return Succeeded();
    }

    bool Wait(int32_t ms) override {
        // A negative time only polls. Cast unclamped, -1 would become 0xFFFFFFFF, which is
        // INFINITE.
        return WaitForSingleObject(m_process, static_cast<DWORD>(ms < 0 ? 0 : ms)) == WAIT_OBJECT_0;
    }

    uint32_t Terminate(uint32_t exitCode) override {
        // TerminateProcess only begins the ending; Wait tells when the process is really gone.
        return TerminateProcess(m_process, exitCode) ? Succeeded() : GetLastError();
    }

    uint32_t Id() const override { return GetProcessId(m_process); }

    HANDLE handle() const { return m_process; }

  private:
    HANDLE m_process;
    HANDLE m_thread;
};

class Win32Job final : public Job {
  public:
    explicit Win32Job(HANDLE handle) : m_handle(handle) {}
    ~Win32Job() override { CloseHandle(m_handle); }
    Win32Job(const Win32Job&) = delete;
    Win32Job& operator=(const Win32Job&) = delete;

    // Once set, closing the job's last handle ends every process in it, so destroying this object
    // does that.
    uint32_t SetKillOnClose() override {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(m_handle, JobObjectExtendedLimitInformation, &limits,
                                     sizeof(limits)))
            return GetLastError();
        return Succeeded();
    }

    // Call it before Resume: a child that already runs could start processes of its own outside
    // the job. The cast requires a process made by StartSuspended.
    uint32_t Assign(Process& process) override {
        if (!AssignProcessToJobObject(m_handle, static_cast<Win32Process&>(process).handle()))
            return GetLastError();
        return Succeeded();
    }

  private:
    HANDLE m_handle;
};

// Only the handles in `handles` reach the child, however many inheritable ones this process
// holds at that moment (a latency-test core started meanwhile, say).
class HandleList {
  public:
    explicit HandleList(std::vector<HANDLE> handles) : m_handles(std::move(handles)) {
        SIZE_T size = 0;
        // This first call is expected to fail; it only reports the bytes that a list with one
        // attribute needs.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_buffer.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_buffer.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        m_list = list;
        // The list keeps a pointer to the array, not a copy, so m_handles must stay unchanged
        // until CreateProcessW has returned. A null m_list afterwards tells the caller of failure.
        if (!UpdateProcThreadAttribute(m_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                       m_handles.data(), m_handles.size() * sizeof(HANDLE), nullptr,
                                       nullptr)) {
            DeleteProcThreadAttributeList(m_list);
            m_list = nullptr;
        }
    }
    ~HandleList() {
        if (m_list) DeleteProcThreadAttributeList(m_list);
    }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return m_list; }

  private:
    std::vector<HANDLE> m_handles;
    std::vector<char> m_buffer;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

}  // namespace

Pipe CreateOutputPipe() {
    // Neither end inheritable yet: the write end becomes so only for its own child's start.
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), nullptr, FALSE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &attributes, 0)) return {nullptr, nullptr, GetLastError()};
    Succeeded();
    return {std::make_unique<Win32Reader>(read), std::make_unique<Win32Writer>(write),
            errors::kSuccess};
}

StartResult StartSuspended(const Launch& launch, std::unique_ptr<OutputWriter> output) {
    const HANDLE write = static_cast<Win32Writer&>(*output).handle();
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Null stands for "no input" below; the child then starts without a standard input instead of
    // the start failing.
    if (input == INVALID_HANDLE_VALUE) input = nullptr;
    std::vector<HANDLE> handles = {write};
    if (input) handles.push_back(input);

    // Holds the first failure, since the clean-up calls below may overwrite the last error; Fail
    // restores it at the end.
    DWORD error = ERROR_SUCCESS;
    PROCESS_INFORMATION started{};
    HandleList list(handles);
    if (!list.get()) error = GetLastError();
    // A handle in the list must also be inheritable, and CreateProcessW must be told to inherit;
    // the list then narrows that down to these handles.
    if (error == ERROR_SUCCESS &&
        !SetHandleInformation(write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        error = GetLastError();
    if (error == ERROR_SUCCESS) {
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof(startup);
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = input;
        startup.StartupInfo.hStdOutput = write;
        startup.StartupInfo.hStdError = write;
        startup.lpAttributeList = list.get();

        // Each entry ends in a NUL and one more ends the block: "A=1" and "B=2" give A=1, NUL,
        // B=2, NUL, NUL. With no entries the block is two NULs, so the child gets an empty
        // environment rather than a copy of this process's.
        std::wstring block;
        for (const std::u16string& entry : launch.environment) {
            block += win::Wide(entry);
            block.push_back(L'\0');
        }
        if (block.empty()) block.push_back(L'\0');
        block.push_back(L'\0');
        // Not const, because CreateProcessW may write into the command line's buffer.
        std::wstring commandLine = win::Wide(launch.commandLine);
        const std::wstring program = win::Wide(launch.program);
        const std::wstring folder = win::Wide(launch.folder);
        if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                            CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                                EXTENDED_STARTUPINFO_PRESENT,
                            block.data(), folder.empty() ? nullptr : folder.c_str(),
                            &startup.StartupInfo, &started))
            error = GetLastError();
    }
    // Whatever the outcome the child has its own copies now, and nobody else may get ours.
    if (input) CloseHandle(input);
    output.reset();
    if (error != ERROR_SUCCESS) return {nullptr, Fail(error)};
    Succeeded();
    return {std::make_unique<Win32Process>(started.hProcess, started.hThread), errors::kSuccess};
}

JobResult CreateJob() {
    // Without security attributes the handle is not inheritable, so no child can hold a copy that
    // keeps the job open.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return {nullptr, GetLastError()};
    Succeeded();
    return {std::make_unique<Win32Job>(job), errors::kSuccess};
}

// Nothing to arrange here: Windows has no SIGPIPE, and a write to a pipe whose reader is gone
// simply fails with an error.
void SurviveClosedOutput() {}

}  // namespace platform::child_process
