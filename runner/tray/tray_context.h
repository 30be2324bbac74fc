#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/notify_area.h"
#include "runner/tray/tray_labels.h"
#include "runner/tray/tray_menu.h"
#include "runner/tray/tray_status.h"

namespace runner::tray {

// What the tray's icon and menu ask of the rest of the runner; any slot may be empty.
struct TrayCallbacks {
    std::function<void()> showWindow;
    // The helper service's "stop", queued without waiting; true when it was queued.
    std::function<bool()> disconnect;
    std::function<void()> quit;
    // "trayConnect" to the app; true when it went out.
    std::function<bool()> connect;
    std::function<void(bool fast)> pickWay;
    std::function<void(int index)> pickLine;
    std::function<bool()> readCloseHint;
    std::function<void()> writeCloseHint;
};

// The notification-area icon with its tooltip, menu and one-time close balloon. Created once on
// the platform thread and never freed; everything but PostStatus runs on that thread.
class TrayContext : public TrayStatusSink, private platform::notify_area::Events {
  public:
    // True when the icon was added. Otherwise the program runs without one for now: without a
    // window for good, after a failed add until a retry or a new taskbar brings it.
    bool Create(std::unique_ptr<platform::notify_area::NotifyArea> area, TrayCallbacks callbacks);
    // Removes the icon and the window at exit.
    void Destroy();
    // Any thread: the helper's status word and whether a start is in flight.
    void PostStatus(std::string_view word, bool startInFlight) override;
    // From bridge/tray's "model", in this order.
    void SetCanConnect(bool canConnect);
    void SetModel(TrayModel model);
    // 1 while no icon exists (the window must quit rather than hide); 0 otherwise, after the
    // close balloon the first time ever.
    int HideOnClose();
    void OnDpiChanged();
    static void SetLabels(const TrayLabels& labels) { SetTrayLabels(labels); }

    TrayStatus status() const { return m_status; }
    const std::u16string& note() const { return m_note; }
    bool iconAdded() const { return m_iconAdded; }
    const TrayModel& model() const { return m_model; }
    // The menu a right click would open now.
    TrayMenuView MenuView() const;

  private:
    // platform::notify_area::Events
    void OnTaskbarCreated() override;
    void OnRetryTimer() override;
    void OnIconEvent(platform::notify_area::IconEvent event, int x, int y) override;
    void OnMenuCommand(uint32_t id) override;
    void OnRefresh() override;

    bool AddIcon();
    void ScheduleRetry();
    void RefreshSoon();
    void Refresh();
    void UpdateTip();
    void ShowBalloon(const std::u16string& title, const std::u16string& text);
    void ShowTrayMenu(int x, int y);
    void MenuDisconnect();

    std::unique_ptr<platform::notify_area::NotifyArea> m_area;
    bool m_open = false;
    std::thread::id m_trayThread;
    bool m_iconAdded = false;
    int m_retryAttempt = 0;
    bool m_canConnect = false;
    TrayModel m_model;
    bool m_closeHintShown = false;
    TrayStatus m_status = kStatusUnknown;
    std::u16string m_note;
    TrayCallbacks m_callbacks;
    // Lines in the menu last shown, for the ids its choice may carry.
    size_t m_menuLines = 0;

    std::mutex m_mutex;
    std::string m_postedWord;
    bool m_postedStart = false;
    bool m_postedByHelper = false;
};

}  // namespace runner::tray
