#include "runner/shell/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "platform/debug_output.h"
#include "platform/session_end.h"
#include "platform/single_instance.h"
#include "runner/fastmode/sysproxy_crash.h"
#include "runner/log.h"
#include "runner/tray/tray_context.h"

namespace runner {

namespace {

Qt::Edges EdgesOf(ResizeZone zone) {
    switch (zone) {
        case ResizeZone::left:
            return Qt::LeftEdge;
        case ResizeZone::right:
            return Qt::RightEdge;
        case ResizeZone::top:
            return Qt::TopEdge;
        case ResizeZone::bottom:
            return Qt::BottomEdge;
        case ResizeZone::topLeft:
            return Qt::TopEdge | Qt::LeftEdge;
        case ResizeZone::topRight:
            return Qt::TopEdge | Qt::RightEdge;
        case ResizeZone::bottomLeft:
            return Qt::BottomEdge | Qt::LeftEdge;
        case ResizeZone::bottomRight:
            return Qt::BottomEdge | Qt::RightEdge;
        default:
            return {};
    }
}

}  // namespace

Placement InitialPlacement() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return InitialWindowRect(std::nullopt, 1.0);
    // Qt works in logical pixels already; hand the work area over as the physical one at its scale.
    const double scale = screen->devicePixelRatio();
    const QRect work = screen->availableGeometry();
    PixelRect physical{static_cast<int>(work.left() * scale), static_cast<int>(work.top() * scale),
                       static_cast<int>((work.left() + work.width()) * scale),
                       static_cast<int>((work.top() + work.height()) * scale)};
    return InitialWindowRect(physical, scale);
}

MainWindow::MainWindow(QWidget* parent) : QWidget(parent), m_content(new QWidget(this)) {
    setWindowFlag(Qt::FramelessWindowHint);
    setWindowTitle(QString::fromUtf8(kTitle));
    const PixelSize least = MinTrackSize(96);  // logical pixels; Qt scales them per screen
    setMinimumSize(least.width, least.height);
    const Placement place = InitialPlacement();
    setGeometry(place.x, place.y, place.width, place.height);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);
    m_content->setObjectName(QStringLiteral("contentArea"));
}

void MainWindow::ShowFromOutside() {
    // As SW_RESTORE does: back to the state before the minimise, maximised included.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::Minimize() {
    showMinimized();
}

void MainWindow::ToggleMaximize() {
    if (isMaximized()) {
        showNormal();
    } else {
        showMaximized();
    }
}

bool MainWindow::IsMaximized() const {
    return isMaximized();
}

void MainWindow::StartDrag() {
    if (isMaximized() || !windowHandle()) return;
    windowHandle()->startSystemMove();
}

void MainWindow::StartEdgeResize(ResizeZone zone) {
    const Qt::Edges edges = EdgesOf(zone);
    if (isMaximized() || !windowHandle() || !edges) return;
    windowHandle()->startSystemResize(edges);
}

void MainWindow::SetCaptionMetrics(double height, double rightInset) {
    m_caption = ClampCaptionMetrics(height, rightInset);
}

void MainWindow::PostClose() {
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void MainWindow::SetMaximizedChangedCallback(std::function<void(bool)> callback) {
    m_maximizedChanged = std::move(callback);
    m_lastMaximized = isMaximized();
    if (m_maximizedChanged) m_maximizedChanged(m_lastMaximized);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // With a tray icon the window only hides; without one, closing quits in order.
    if (m_tray && m_tray->HideOnClose() == 0) {
        hide();
        event->ignore();
        return;
    }
    if (m_closeHandler) {
        event->ignore();
        m_closeHandler();
        return;
    }
    QWidget::closeEvent(event);
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    const bool maximized = isMaximized();
    if (maximized == m_lastMaximized) return;
    m_lastMaximized = maximized;
    if (m_maximizedChanged) m_maximizedChanged(maximized);
}

void MainWindow::OnSessionEnd(platform::session_end::SessionEnd end) {
    // Windows may end us without any further event, so the proxy goes back now, for good.
    fastmode::FinalProxyRestore();
    platform::debug_output::WriteLine(u"[halvenor] 注销/关机:系统代理已兜底还原\n");
    if (end != platform::session_end::SessionEnd::appClose) return;
    // An installer's Restart Manager closes us and the session goes on. Hidden in the tray we
    // would live on with fast mode refused and no guard, and its next request, WM_CLOSE, would
    // only hide us again: quit in order, tray or not.
    LogLine(u"安装程序要求关闭本程序(重启管理器),按正常退出收尾");
    if (m_closeHandler) m_closeHandler();
}

bool MainWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    const auto end = platform::session_end::ReadSessionEnd(
        std::string_view(eventType.constData(), static_cast<size_t>(eventType.size())), message);
    // Then the message takes its normal path.
    if (end != platform::session_end::SessionEnd::none) OnSessionEnd(end);
    if (platform::single_instance::IsShowRequest(message)) {
        ShowFromOutside();
        *result = 0;
        return true;
    }
    return QWidget::nativeEvent(eventType, message, result);
}

}  // namespace runner
