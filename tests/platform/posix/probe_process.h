#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process_info.h"

// The platform_probe program, built beside the tests, as a real child process with pipes on its
// standard input and output. Core dumps are off for it: some of its runs crash on purpose.
class Probe {
  public:
    explicit Probe(const std::vector<std::string>& arguments) {
        const std::string program =
            (std::filesystem::path(platform::process_info::ExePath()).parent_path() /
             "platform_probe")
                .string();
        std::vector<std::string> all = {program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);

        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            dup2(input[0], 0);
            dup2(output[1], 1);
            rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        m_in = input[1];
        m_out = output[0];
    }
    ~Probe() {
        CloseInput();
        Wait();
        if (m_out >= 0) close(m_out);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    std::string ReadLine() {
        std::string line;
        char c = 0;
        while (read(m_out, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    void CloseInput() {
        if (m_in >= 0) close(m_in);
        m_in = -1;
    }

    // The raw wait status.
    int Wait() {
        if (m_pid > 0 && !m_waited) {
            while (waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
            }
            m_waited = true;
        }
        return m_status;
    }

  private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_status = -1;
    bool m_waited = false;
};

// Runs the probe to its end; the raw wait status.
inline int RunProbe(const std::vector<std::string>& arguments) {
    Probe probe(arguments);
    probe.CloseInput();
    return probe.Wait();
}
