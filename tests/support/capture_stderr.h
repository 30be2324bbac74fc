#pragma once

// Standard error sent to a file while a body runs (POSIX test support).

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

class CapturedStderr {
  public:
    CapturedStderr() {
        m_path = (m_dir.path() / "stderr.txt").string();
        m_file = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        m_saved = dup(STDERR_FILENO);
        dup2(m_file, STDERR_FILENO);
    }
    ~CapturedStderr() { Restore(); }

    // What was written so far; standard error goes back to where it was.
    std::string Text() {
        Restore();
        std::ifstream in(m_path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    void Restore() {
        if (m_saved < 0) return;
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        close(m_file);
        m_saved = -1;
    }

    TempDir m_dir;
    std::string m_path;
    int m_file = -1;
    int m_saved = -1;
};

template <class Fn>
std::string CaptureStderr(Fn body) {
    CapturedStderr captured;
    body();
    return captured.Text();
}
