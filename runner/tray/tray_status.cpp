#include "runner/tray/tray_status.h"

#include <condition_variable>
#include <mutex>

namespace runner::tray {

namespace {

// Not a reader-writer lock: glibc's lets a stream of posts starve the withdrawal. Here the
// withdrawal clears the tray first, so no new post can take it, then waits only for the posts
// already running.
std::mutex g_mutex;
std::condition_variable g_idle;
TrayStatusSink* g_statusSink = nullptr;
int g_posting = 0;

}  // namespace

void PublishHelperTray(TrayStatusSink* tray) {
    std::lock_guard lock(g_mutex);
    g_statusSink = tray;
}

void WithdrawHelperTray() {
    std::unique_lock lock(g_mutex);
    g_statusSink = nullptr;
    g_idle.wait(lock, [] { return g_posting == 0; });
}

void PostHelperTrayStatus(std::string_view word, bool startInFlight) {
    TrayStatusSink* tray = nullptr;
    {
        std::lock_guard lock(g_mutex);
        if (!g_statusSink) return;
        tray = g_statusSink;
        ++g_posting;
    }
    struct Done {
        ~Done() {
            std::lock_guard lock(g_mutex);
            if (--g_posting == 0) g_idle.notify_all();
        }
    } done;
    tray->PostStatus(word, startInFlight);
}

}  // namespace runner::tray
