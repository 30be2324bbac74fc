#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// What another part of the program (a latency test starting its own core, say) may hold while
// fast mode starts its core: a pipe anyone may inherit, and a child that inherits all it can.

class InheritablePipe {
  public:
    InheritablePipe() {
        SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
        if (!CreatePipe(&m_read, &m_write, &inheritable, 0)) m_read = m_write = nullptr;
    }
    ~InheritablePipe() {
        if (m_read) CloseHandle(m_read);
        if (m_write) CloseHandle(m_write);
    }
    InheritablePipe(const InheritablePipe&) = delete;
    InheritablePipe& operator=(const InheritablePipe&) = delete;

    void CloseWriteEnd() {
        CloseHandle(m_write);
        m_write = nullptr;
    }
    // True when the read end reaches its end within `ms`: nobody holds a write end any more.
    bool ReadSeesEndWithin(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            DWORD available = 0;
            if (!PeekNamedPipe(m_read, nullptr, 0, nullptr, &available, nullptr))
                return GetLastError() == ERROR_BROKEN_PIPE;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

  private:
    HANDLE m_read = nullptr, m_write = nullptr;
};

class InheritingChild {
  public:
    InheritingChild(const std::filesystem::path& program, std::vector<std::string> arguments) {
        std::wstring commandLine = L"\"" + program.wstring() + L"\"";
        for (const std::string& argument : arguments)
            commandLine += L" \"" + std::filesystem::path(argument).wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started{};
        if (CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                           CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started)) {
            CloseHandle(started.hThread);
            m_process = started.hProcess;
        }
    }
    ~InheritingChild() {
        if (!m_process) return;
        TerminateProcess(m_process, 9);
        WaitForSingleObject(m_process, 5000);
        CloseHandle(m_process);
    }
    InheritingChild(const InheritingChild&) = delete;
    InheritingChild& operator=(const InheritingChild&) = delete;

    bool Running() { return m_process && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT; }

  private:
    HANDLE m_process = nullptr;
};
