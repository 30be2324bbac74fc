#pragma once

#include <string>
#include <vector>

// Facts about the running process and its user.
namespace platform::process_info {

// The arguments after the program path, as the user gave them, in order (Windows: the command
// line split by the shell's rules; POSIX: /proc/self/cmdline). Empty when it cannot be read.
std::vector<std::u16string> CommandLineArguments();
// Full path of the running executable; empty on failure. Paths of any length are returned whole.
std::u16string ExePath();
// The account name the process runs under; empty when it cannot be found.
std::u16string CurrentUserName();
// Windows: the token is elevated. POSIX: the effective user is root.
bool IsElevated();

// Whether the browser engine must run without its sandbox here: POSIX, as root (Chromium cannot
// start its sandbox as root, and its start then ends the whole process). Windows: never.
bool BrowserEngineNeedsNoSandbox();

// The program's arguments as the toolkit is to get them, which hands those after
// "--webEngineArgs" on to its browser engine: "--no-sandbox" is added there when
// BrowserEngineNeedsNoSandbox(). The switch goes by the command line, not the environment, which
// other threads read and every program started later inherits. Made before the toolkit's
// application object, and kept as long as it lives.
class ToolkitArguments {
  public:
    ToolkitArguments(int argc, char** argv) : m_argc(argc), m_argv(argv, argv + argc) {
        if (BrowserEngineNeedsNoSandbox()) {
            m_argv.push_back(m_engineArgs);
            m_argv.push_back(m_noSandbox);
            m_argc += 2;
        }
        m_argv.push_back(nullptr);
    }
    ToolkitArguments(const ToolkitArguments&) = delete;
    ToolkitArguments& operator=(const ToolkitArguments&) = delete;
    int& argc() { return m_argc; }
    char** argv() { return m_argv.data(); }

  private:
    char m_engineArgs[16] = "--webEngineArgs";
    char m_noSandbox[13] = "--no-sandbox";
    int m_argc;
    std::vector<char*> m_argv;
};

// Lowers the calling thread below the process's other threads, for work done ahead of need that
// nothing waits for at once (POSIX: a nice of 10 for this thread alone; Windows: below normal).
void LowerThisThreadPriority();

// Ends the process at once with `exitCode`: no destructors, no exit handlers, no library
// teardown (Windows: TerminateProcess on the current process; POSIX: _exit).
[[noreturn]] void TerminateNow(int exitCode);

}  // namespace platform::process_info
