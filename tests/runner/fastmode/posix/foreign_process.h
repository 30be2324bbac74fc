#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

// What another part of the program (a latency test starting its own core, say) may hold while
// fast mode starts its core: a pipe anyone may inherit, and a child that inherits all it can.

extern char** environ;

class InheritablePipe {
  public:
    InheritablePipe() {
        if (pipe(m_ends) != 0) m_ends[0] = m_ends[1] = -1;
    }
    ~InheritablePipe() {
        for (int fd : m_ends) {
            if (fd >= 0) close(fd);
        }
    }
    InheritablePipe(const InheritablePipe&) = delete;
    InheritablePipe& operator=(const InheritablePipe&) = delete;

    void CloseWriteEnd() {
        close(m_ends[1]);
        m_ends[1] = -1;
    }
    // True when the read end reaches its end within `ms`: nobody holds a write end any more.
    bool ReadSeesEndWithin(int ms) {
        pollfd p{m_ends[0], POLLIN, 0};
        char byte = 0;
        return poll(&p, 1, ms) == 1 && read(m_ends[0], &byte, 1) == 0;
    }

  private:
    int m_ends[2];
};

class InheritingChild {
  public:
    InheritingChild(const std::filesystem::path& program, std::vector<std::string> arguments) {
        std::vector<std::string> all = {program.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
    }
    ~InheritingChild() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    InheritingChild(const InheritingChild&) = delete;
    InheritingChild& operator=(const InheritingChild&) = delete;

    bool Running() { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }

  private:
    pid_t m_pid = -1;
};
