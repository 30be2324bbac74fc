#pragma once

#include <QWidget>

#include <functional>

#include "platform/session_end.h"
#include "runner/tray/window_channel.h"

namespace runner {

namespace tray {
class TrayContext;
}

// The frameless main window. The app draws its own title bar and resize strips into the content
// area and drives the window through bridge/window.
class MainWindow : public QWidget, public tray::WindowControl {
    Q_OBJECT
  public:
    // A second start finds the running window by this title; the app never changes it.
    static constexpr const char* kTitle = "Pimo加速";

    explicit MainWindow(QWidget* parent = nullptr);
    QWidget* contentArea() const { return m_content; }

    void SetTray(tray::TrayContext* tray) { m_tray = tray; }
    // The orderly quit: a close without a tray icon, and an installer's close at any time.
    void SetCloseHandler(std::function<void()> handler) { m_closeHandler = std::move(handler); }
    // From the tray or a second start: restored when minimised, shown when hidden, brought forward.
    void ShowFromOutside();
    CaptionMetrics captionMetrics() const { return m_caption; }

    // WindowControl
    void Minimize() override;
    void ToggleMaximize() override;
    bool IsMaximized() const override;
    void StartDrag() override;
    void StartEdgeResize(ResizeZone zone) override;
    void SetCaptionMetrics(double height, double rightInset) override;
    void PostClose() override;
    void SetMaximizedChangedCallback(std::function<void(bool)> callback) override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

  private:
    // Log-off, shut-down or an installer's close: the proxy goes back first.
    void OnSessionEnd(platform::session_end::SessionEnd end);

    QWidget* m_content;
    tray::TrayContext* m_tray = nullptr;
    std::function<void()> m_closeHandler;
    std::function<void(bool)> m_maximizedChanged;
    bool m_lastMaximized = false;
    CaptionMetrics m_caption;
};

// Where the window first goes, in logical pixels, on the primary screen.
Placement InitialPlacement();

}  // namespace runner
