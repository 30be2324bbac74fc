#pragma once

// Last words before a crash: `hook` runs once when the process is about to die of a fault, then
// the crash goes on exactly as it would have (the system's crash handling, core dump, exit
// status). The hook must be safe in a crashed process: no locks, no allocation; on POSIX only
// async-signal-safe calls.
//   Windows: SetUnhandledExceptionFilter (the filter calls the hook and returns
//            EXCEPTION_CONTINUE_SEARCH), plus the C runtime's SIGABRT and std::terminate, since
//            abort() never reaches the filter.
//   POSIX:   handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT with SA_RESETHAND, on an
//            alternate stack (so a stack overflow still gets its hook) set up for the calling
//            thread; after the hook the signal is raised again and takes its default action.
namespace platform::crash_guard {

void InstallCrashHook(void (*hook)());

}  // namespace platform::crash_guard
