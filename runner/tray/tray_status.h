#pragma once

#include <string_view>

namespace runner::tray {

// The tray's status line as the helper's threads feed it: a status word ("running", "stopping",
// "stopped", or empty for no change) and whether a start is in flight.
class TrayStatusSink {
  public:
    virtual ~TrayStatusSink() = default;
    // Called from any thread; returns without waiting for the tray.
    virtual void PostStatus(std::string_view word, bool startInFlight) = 0;
};

// The tray the helper's threads post to: published once the tray exists, withdrawn right before it
// is destroyed. Withdrawing waits for posts in progress, so no post ever reaches a tray that is
// being or has been destroyed.
void PublishHelperTray(TrayStatusSink* tray);
void WithdrawHelperTray();
// Posts to the published tray; does nothing when none is published.
void PostHelperTrayStatus(std::string_view word, bool startInFlight);

}  // namespace runner::tray
