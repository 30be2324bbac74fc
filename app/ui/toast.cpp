#include "app/ui/toast.h"

#include <QChildEvent>
#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>

#include "app/ui/glass_decor.h"
#include "app/ui/glass_route.h"
#include "app/ui/icons.h"
#include "app/ui/relabel.h"
#include "app/ui/shell_chrome.h"
#include "app/ui/tokens.h"

ToastController::ToastController(std::function<void()> listener)
    : m_listener(std::move(listener)) {}

void ToastController::show(const LocText& text, ToastKind kind) {
    if (m_disposed) return;
    m_hide.stop();
    m_current = ToastMsg{text, kind};
    if (m_listener) m_listener();
    m_hide.start(durationMs(kind), [this] {
        m_current.reset();
        if (m_listener) m_listener();
    });
}

void ToastController::relabel() {
    if (m_disposed || !m_current) return;
    m_current->text = relabel::again(m_current->text);
    if (m_listener) m_listener();
}

void ToastController::dispose() {
    m_disposed = true;
    m_hide.stop();
}

namespace {

constexpr int kBarRadius = 16;
constexpr int kToastPadH = 16;
constexpr int kToastPadV = 12;
constexpr int kToastIcon = 20;
constexpr int kToastGap = 10;
// Over dialogs: the widest a bar gets and its distance from what is around it.
constexpr int kMaxWidthOver = 560;
constexpr int kGapOver = 10;

icons::Glyph glyphFor(ToastKind kind) {
    switch (kind) {
        case ToastKind::success:
            return icons::Glyph::check;
        case ToastKind::error:
            return icons::Glyph::error;
        case ToastKind::info:
            break;
    }
    return icons::Glyph::info;
}

std::vector<glass::BoxShadow> barShadow() {
    return {glass::BoxShadow{QColor(0, 0, 0, 66), QPointF(0, 6), 18, -2}};
}

}  // namespace

ToastBar::ToastBar(const ToastMsg& msg, QWidget* parent) : QWidget(parent), m_msg(msg) {
    setFont(tokens::font(14, QFont::Bold));
    new glass::ShadowCaster(this, kBarRadius, barShadow());
}

void ToastBar::setMsg(const ToastMsg& msg) {
    m_msg = msg;
    updateGeometry();
    update();
}

QColor ToastBar::color() const {
    switch (m_msg.kind) {
        case ToastKind::success:
            return tokens::color(tokens::kSuccessGreen);
        case ToastKind::error:
            return tokens::color(tokens::kErrorRed);
        case ToastKind::info:
            break;
    }
    return tokens::color(tokens::kBrandBlue);
}

int ToastBar::textWidthFor(int width) const {
    return std::max(1, width - 2 * kToastPadH - kToastIcon - kToastGap);
}

int ToastBar::heightForWidth(int width) const {
    const QRect text = fontMetrics().boundingRect(QRect(0, 0, textWidthFor(width), INT_MAX / 2),
                                                  Qt::TextWordWrap, m_msg.text);
    return std::max(kToastIcon, text.height()) + 2 * kToastPadV;
}

QSize ToastBar::sizeHint() const {
    const int textWidth = fontMetrics().horizontalAdvance(m_msg.text);
    const int width = std::min(textWidth + 2 * kToastPadH + kToastIcon + kToastGap + 1, 480);
    return {width, heightForWidth(width)};
}

void ToastBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    glass::Decoration deco;
    deco.fill = color();
    deco.radius = kBarRadius;
    glass::paintBox(painter, QRectF(rect()), deco);

    // The painter's device, not the screen: grab() and render() may draw at another scale.
    const qreal dpr = painter.device()->devicePixelRatioF();
    const QPixmap icon = icons::pixmap(glyphFor(m_msg.kind), Qt::white, kToastIcon, dpr);
    const QRect textRect(kToastPadH + kToastIcon + kToastGap, kToastPadV, textWidthFor(width()),
                         height() - 2 * kToastPadV);
    painter.drawPixmap(QRect(kToastPadH, (height() - kToastIcon) / 2, kToastIcon, kToastIcon),
                       icon);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, m_msg.text);
}

ToastOverlay::ToastOverlay(QWidget* page, ToastController* controller, int bottomInset)
    : QObject(page), m_page(page), m_controller(controller), m_inset(bottomInset) {
    page->installEventFilter(this);
    followChrome();
    followHost();
    sync();
}

ToastOverlay::~ToastOverlay() {
    if (m_bar && m_bar->parentWidget() != m_page) delete m_bar.data();
}

int ToastOverlay::bottomOffset(bool underBottomNav, int inset) {
    if (!underBottomNav) return inset + 10;
    return 64 + (inset > 0 ? inset - 8 : 0) + 10;
}

void ToastOverlay::setBottomInset(int inset) {
    if (inset == m_inset) return;
    m_inset = inset;
    place();
}

QWidget* ToastOverlay::coveringHost() const {
    QWidget* host = glass::overlayHost(m_page);
    return host && !glass::openRoutes(host).empty() ? host : nullptr;
}

void ToastOverlay::sync() {
    if (!m_controller || !m_controller->current()) {
        if (m_bar) delete m_bar.data();
        return;
    }
    // The page may sit in a wrapper that was put into the window after the overlay was made (the
    // wrapper's move tells the page nothing): the dialogs to watch are those of where it is now.
    followHost();
    // With a dialog or sheet over the page the toast goes over them, beside the top one: under
    // the scrim it could not be read, and what it says (a payment method failed, try another)
    // is about the dialog in front.
    QWidget* host = coveringHost();
    QWidget* parent = host ? host : m_page;
    if (m_bar && m_bar->parentWidget() != parent) delete m_bar.data();
    const ToastMsg& msg = *m_controller->current();
    const bool made = !m_bar;
    if (m_bar) {
        m_bar->setMsg(msg);
    } else {
        m_bar = new ToastBar(msg, parent);
    }
    place();
    m_bar->show();
    m_bar->raise();
    if (!host) {
        glass::keepDialogsOnTop(glass::overlayHost(m_page));
    } else if (made) {
        // The dialogs put themselves back on top of a new child of the host: above them again.
        syncLater();
    }
}

void ToastOverlay::place() {
    if (!m_bar) return;
    if (m_bar->parentWidget() != m_page) {
        // Over the dialogs: at the foot of the room they leave, or at the top when too little.
        const QWidget* host = m_bar->parentWidget();
        const QRect room = glass::roomBesideRoutes(host);
        const int width = std::min(std::max(0, host->width() - 2 * kSideMargin), kMaxWidthOver);
        const int height = m_bar->heightForWidth(width);
        const int y = room.height() >= height + 2 * kGapOver ? room.bottom() + 1 - kGapOver - height
                                                             : kGapOver;
        m_bar->setGeometry((host->width() - width) / 2, y, width, height);
        return;
    }
    const int width = std::max(0, m_page->width() - 2 * kSideMargin);
    const int height = m_bar->heightForWidth(width);
    const int bottom = bottomOffset(ShellChrome::hasBottomNavOf(m_page), m_inset);
    m_bar->setGeometry(kSideMargin, m_page->height() - bottom - height, width, height);
}

void ToastOverlay::syncLater() {
    if (m_syncPending) return;
    m_syncPending = true;
    glass::afterRestack(this, [this] {
        m_syncPending = false;
        sync();
    });
}

void ToastOverlay::followHost() {
    QWidget* host = glass::overlayHost(m_page);
    if (host == m_host) return;
    // A page made on its own was its own host: its filter stays (resizes, language, moves).
    if (m_host && m_host != m_page) m_host->removeEventFilter(this);
    m_host = host;
    if (host && host != m_page) host->installEventFilter(this);
}

void ToastOverlay::followChrome() {
    ShellChrome* chrome = ShellChrome::of(m_page);
    if (chrome == m_chrome) return;
    disconnect(m_chromeConnection);
    m_chrome = chrome;
    if (chrome) {
        m_chromeConnection =
            connect(chrome, &ShellChrome::hasBottomNavChanged, this, [this] { place(); });
    }
}

bool ToastOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_page) {
        if (event->type() == QEvent::Resize) {
            place();
        } else if (event->type() == QEvent::LanguageChange) {
            if (m_controller) m_controller->relabel();
        } else if (event->type() == QEvent::ParentChange) {
            followChrome();
            followHost();
            place();
        }
    }
    if (watched == m_host || watched == m_page) {
        const QEvent::Type type = event->type();
        // A dialog opened or went: the toast moves over it or back onto the page once the
        // dialogs have put themselves on top. A child that goes may be half destroyed, and so
        // may the page (the controller with it): neither is looked at here.
        const bool added =
            type == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType();
        if ((added || type == QEvent::ChildRemoved) && !m_bar.isNull()) {
            syncLater();
        } else if (type == QEvent::Resize && watched == m_host) {
            place();
        }
    }
    return QObject::eventFilter(watched, event);
}
