#include "runner/tray/tray_status.h"

#include <mutex>
#include <shared_mutex>

namespace {

std::shared_mutex g_mutex;
TrayStatusSink* g_tray = nullptr;

}  // namespace

void PublishHelperTray(TrayStatusSink* tray) {
    std::unique_lock lock(g_mutex);
    g_tray = tray;
}

void WithdrawHelperTray() {
    // Waits for every post that has already read the tray.
    std::unique_lock lock(g_mutex);
    g_tray = nullptr;
}

void PostHelperTrayStatus(std::string_view word, bool startInFlight) {
    std::shared_lock lock(g_mutex);
    if (g_tray) g_tray->PostStatus(word, startInFlight);
}
