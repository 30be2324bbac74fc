#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/process_info.h"

// The platform_probe program, built beside the tests, as a real child process with a pipe on its
// standard input, and on its standard output when `readOutput` (otherwise output is dropped:
// nobody would drain the pipe, and Wine's crash report for the probe writes a lot into it).
class Probe {
  public:
    explicit Probe(const std::wstring& arguments, bool readOutput = true) {
        const std::wstring program =
            (std::filesystem::path(platform::process_info::ExePath()).parent_path() /
             L"platform_probe.exe")
                .wstring();
        SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
        HANDLE inputRead = nullptr, outputWrite = nullptr;
        if (!CreatePipe(&inputRead, &m_in, &inheritable, 0)) return;
        // The child gets only its own ends.
        SetHandleInformation(m_in, HANDLE_FLAG_INHERIT, 0);
        if (readOutput) {
            if (!CreatePipe(&m_out, &outputWrite, &inheritable, 0)) return;
            SetHandleInformation(m_out, HANDLE_FLAG_INHERIT, 0);
        } else {
            outputWrite = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inheritable, OPEN_EXISTING, 0, nullptr);
        }

        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inputRead;
        startup.hStdOutput = outputWrite;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring commandLine = L"\"" + program + L"\" " + arguments;
        PROCESS_INFORMATION process{};
        if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           nullptr, &startup, &process)) {
            m_process = process.hProcess;
            CloseHandle(process.hThread);
        } else {
            m_startError = GetLastError();
        }
        CloseHandle(inputRead);
        CloseHandle(outputWrite);
    }
    ~Probe() {
        CloseInput();
        Wait();
        if (m_out) CloseHandle(m_out);
        if (m_process) CloseHandle(m_process);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    bool started() const { return m_process != nullptr; }
    // Why the probe did not start (CreateProcessW's error), 0 when it did.
    DWORD startError() const { return m_startError; }
    HANDLE handle() const { return m_process; }

    std::string ReadLine() {
        std::string line;
        char c = 0;
        DWORD got = 0;
        while (ReadFile(m_out, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
            if (c != '\r') line += c;
        }
        return line;
    }

    void CloseInput() {
        if (m_in) CloseHandle(m_in);
        m_in = nullptr;
    }

    // The exit code. This thread's messages are served meanwhile, so a window it owns can answer
    // what the probe sends it.
    DWORD Wait() {
        if (!m_process) return DWORD(-1);
        while (MsgWaitForMultipleObjects(1, &m_process, FALSE, INFINITE, QS_ALLINPUT) ==
               WAIT_OBJECT_0 + 1) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        DWORD code = DWORD(-1);
        GetExitCodeProcess(m_process, &code);
        return code;
    }

  private:
    HANDLE m_process = nullptr;
    HANDLE m_in = nullptr;
    HANDLE m_out = nullptr;
    DWORD m_startError = 0;
};

// Runs the probe to its end; its exit code.
inline DWORD RunProbe(const std::wstring& arguments) {
    Probe probe(arguments, false);
    probe.CloseInput();
    return probe.Wait();
}
