#pragma once

// Requests from outside to end the program in order.
//   POSIX:   SIGINT, SIGTERM and SIGHUP (Ctrl-C, kill, a closed terminal, the end of the session).
//            Nothing but a write is safe inside a signal handler, so the handler only writes one
//            byte to a pipe; the program watches the pipe's read end from its event loop and
//            quits from there. A request that arrives while nobody reads waits in the pipe.
//   Windows: a windowed program learns of these as WM_CLOSE and WM_ENDSESSION, which its window
//            handles; nothing is caught here.
namespace platform::quit_signals {

// Installs the handlers (once per process; later calls answer the same descriptor). The read end
// to watch for readability, close-on-exec and non-blocking; -1 when there is none (Windows, or
// the pipe could not be made, in which case the signals keep their default action).
int Install();

// Empties the pipe; true when at least one request was waiting.
bool TakeRequests();

}  // namespace platform::quit_signals
