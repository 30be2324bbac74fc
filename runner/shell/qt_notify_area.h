#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "platform/notify_area.h"

namespace runner {

// The notification area through Qt, for desktops where the platform layer has none (Linux).
// The icon goes up only while the desktop offers a tray (never offscreen or on a bare X
// server). Its menu is the icon's context menu, filled afresh each time it opens.
class QtNotifyArea : public QObject, public platform::notify_area::NotifyArea {
    Q_OBJECT
  public:
    explicit QtNotifyArea(QIcon icon);
    ~QtNotifyArea() override;

    bool Open(platform::notify_area::Events& events) override;
    bool AddIcon(std::u16string_view tip) override;
    void SetTip(std::u16string_view tip) override;
    void ShowBalloon(std::u16string_view title, std::u16string_view text) override;
    bool ReloadIcon(bool added) override;
    void ArmRetry(uint32_t delayMs) override;
    void CancelRetry() override;
    void DeleteIcon() override;
    void Close() override;
    void PostRefresh() override;
    void ShowMenu(const std::vector<platform::notify_area::MenuItem>& items, int x, int y) override;

    QSystemTrayIcon* icon() const { return m_icon; }
    QMenu* menu() const { return m_menu.get(); }

  private:
    QIcon m_image;
    platform::notify_area::Events* m_events = nullptr;
    QSystemTrayIcon* m_icon = nullptr;
    std::unique_ptr<QMenu> m_menu;
    QTimer m_retry;
    std::atomic<bool> m_open{false};
    bool m_filling = false;
};

// Fills `menu` with the entries; `chosen` gets the id of the one picked.
void FillTrayMenu(QMenu& menu, const std::vector<platform::notify_area::MenuItem>& items,
                  const std::function<void(uint32_t)>& chosen);

// The icon the tray shows: the application's own, else a plain drawn one.
QIcon TrayIconImage();

}  // namespace runner
