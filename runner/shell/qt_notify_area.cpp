/*
 * Carries the notification-area interface on QSystemTrayIcon and QMenu: calls become operations on
 * the icon and menu, while clicks, the retry timer and queued refreshes go back through the Events
 * object given to Open(). Open() has to come first, as it creates both; without them the calls
 * that need the icon or menu do nothing. The Events object is held by bare pointer and must
 * outlive its use here. An opening menu raises a contextMenu event, ShowMenu() puts the entries
 * in, and a pick comes back as the entry's id.
 */
#include "runner/shell/qt_notify_area.h"

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QPixmap>

namespace runner {

namespace {

using platform::notify_area::IconEvent;
using platform::notify_area::MenuItem;

// The size is passed along because a view need not end in a null character.
QString Text(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QtNotifyArea::QtNotifyArea(QIcon icon) : m_image(std::move(icon)) {
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        if (m_events) m_events->OnRetryTimer();
    });
}

QtNotifyArea::~QtNotifyArea() {
    Close();
}

bool QtNotifyArea::Open(platform::notify_area::Events& events) {
    m_events = &events;
    m_icon = new QSystemTrayIcon(m_image, this);
    m_menu = std::make_unique<QMenu>();
    // Desktops that show the menu themselves (StatusNotifierItem) never report a right click:
    // the menu is filled as it opens, wherever it was asked for.
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] {
        // ShowMenu() sets this flag while it works, so the aboutToShow from its own popup() does
        // not ask for the menu a second time.
        if (m_filling) return;
        const QPoint at = QCursor::pos();
        m_events->OnIconEvent(IconEvent::contextMenu, at.x(), at.y());
    });
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Other reasons, such as a double or middle click, are ignored; a select carries
                // no position, hence 0, 0.
                if (reason == QSystemTrayIcon::Trigger) {
                    m_events->OnIconEvent(IconEvent::select, 0, 0);
                }
            });
    connect(m_icon, &QSystemTrayIcon::messageClicked, this,
            [this] { m_events->OnIconEvent(IconEvent::balloonClick, 0, 0); });
    m_open = true;
    return true;
}

bool QtNotifyArea::AddIcon(std::u16string_view tip) {
    if (!m_icon || !QSystemTrayIcon::isSystemTrayAvailable()) return false;
    m_icon->setToolTip(Text(tip));
    m_icon->show();
    return m_icon->isVisible();
}

void QtNotifyArea::SetTip(std::u16string_view tip) {
    if (m_icon) m_icon->setToolTip(Text(tip));
}

void QtNotifyArea::ShowBalloon(std::u16string_view title, std::u16string_view text) {
    if (m_icon) m_icon->showMessage(Text(title), Text(text), QSystemTrayIcon::Information);
}

bool QtNotifyArea::ReloadIcon(bool) {
    // Qt picks the icon's size for the screen itself.
    return false;
}

void QtNotifyArea::ArmRetry(uint32_t delayMs) {
    // Starting a running timer restarts it, so only the latest delay counts: 5000 followed by 1000
    // fires once, 1000 ms after the second call.
    m_retry.start(static_cast<int>(delayMs));
}

void QtNotifyArea::CancelRetry() {
    m_retry.stop();
}

void QtNotifyArea::DeleteIcon() {
    // Only hidden: the icon and its menu stay until Close(), so AddIcon() can show them again.
    if (m_icon) m_icon->hide();
}

void QtNotifyArea::Close() {
    m_open = false;
    m_retry.stop();
    // The icon goes before the menu it points to, as setContextMenu() takes no ownership. A
    // repeated call, such as the destructor's, meets null pointers and does nothing more.
    delete m_icon;
    m_icon = nullptr;
    m_menu.reset();
}

void QtNotifyArea::PostRefresh() {
    if (!m_open) return;
    // Queued to this object's thread; dropped with the object if it goes first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Checked again on delivery, since Close() may have run after the refresh was queued.
            if (m_open && m_events) m_events->OnRefresh();
        },
        Qt::QueuedConnection);
}

void QtNotifyArea::ShowMenu(const std::vector<MenuItem>& items, int x, int y) {
    if (!m_menu) return;
    m_filling = true;
    FillTrayMenu(*m_menu, items, [this](uint32_t id) {
        if (m_events) m_events->OnMenuCommand(id);
    });
    // Asked for from the menu's own opening: it is on its way to the screen already.
    if (!m_menu->isVisible()) m_menu->popup(QPoint(x, y));
    m_filling = false;
}

void FillTrayMenu(QMenu& menu, const std::vector<MenuItem>& items,
                  const std::function<void(uint32_t)>& chosen) {
    // clear() leaves the submenus of the last fill behind as children.
    for (QMenu* sub : menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) sub->deleteLater();
    menu.clear();
    for (const MenuItem& item : items) {
        switch (item.kind) {
            case MenuItem::Kind::separator:
                menu.addSeparator();
                break;
            case MenuItem::Kind::command: {
                QAction* action = menu.addAction(Text(item.text));
                action->setEnabled(item.enabled);
                // Only a ticked entry is checkable, so the others show no empty box.
                action->setCheckable(item.checked);
                action->setChecked(item.checked);
                // Id and callback are copied into the lambda: the pick comes after this call has
                // returned, when `items` may be gone.
                const uint32_t id = item.id;
                QObject::connect(action, &QAction::triggered, &menu, [chosen, id] { chosen(id); });
                break;
            }
            case MenuItem::Kind::submenu: {
                QMenu* sub = menu.addMenu(Text(item.text));
                // The same callback serves every depth, so a pick is told apart by its id alone.
                FillTrayMenu(*sub, item.items, chosen);
                break;
            }
        }
    }
}

QIcon TrayIconImage() {
    QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) return icon;
    QPixmap pixmap(64, 64);
    // A new pixmap's contents are undefined until filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2f, 0x6f, 0xed));
    // Centred on 32, 32: the disc spans 4 to 60, and the white one 22 to 42.
    painter.drawEllipse(4, 4, 56, 56);
    painter.setBrush(Qt::white);
    painter.drawEllipse(22, 22, 20, 20);
    return QIcon(pixmap);
}

}  // namespace runner
