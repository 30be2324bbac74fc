#pragma once

#include <functional>
#include <string_view>

#include "runner/tray/tray_status.h"

namespace runner::tray {

// What the tray's menu and icon ask of the rest of the runner.
struct TrayCallbacks {
    std::function<void()> showWindow;
    std::function<bool()> disconnect;
    std::function<void()> quit;
    std::function<void()> connect;
    std::function<void(bool fast)> pickWay;
    std::function<void(int index)> pickLine;
    std::function<bool()> readCloseHint;
    std::function<void()> writeCloseHint;
};

// The notification-area icon and its menu. Not built yet: it never gets an icon, so closing the
// window quits instead of hiding.
class TrayContext : public TrayStatusSink {
  public:
    bool Create(TrayCallbacks callbacks);
    void Destroy();
    // 0 when the window may hide into the tray, non-zero while no icon exists.
    int HideOnClose();
    void PostStatus(std::string_view word, bool startInFlight) override;

  private:
    TrayCallbacks m_callbacks;
};

}  // namespace runner::tray
