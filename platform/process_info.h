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

// Ends the process at once with `exitCode`: no destructors, no exit handlers, no library
// teardown (Windows: TerminateProcess on the current process; POSIX: _exit).
[[noreturn]] void TerminateNow(int exitCode);

}  // namespace platform::process_info
