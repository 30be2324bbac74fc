#include "platform/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace platform::quit_signals {
namespace {

int g_read = -1;
// Read by the handler: a plain int, set once before any handler is installed.
volatile sig_atomic_t g_write = -1;

void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a request; the byte can be dropped.
    while (write(g_write, &byte, 1) < 0 && errno == EINTR) {
    }
    errno = saved;
}

}  // namespace

int Install() {
    if (g_read >= 0) return g_read;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    g_read = fds[0];
    g_write = fds[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    return g_read;
}

bool TakeRequests() {
    if (g_read < 0) return false;
    bool any = false;
    char buffer[64];
    while (true) {
        const ssize_t n = read(g_read, buffer, sizeof(buffer));
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return any;
    }
}

}  // namespace platform::quit_signals
