/*
 * Shows dialogs and sheets above a page and reports how each one ended. pushGlassDialog finds the
 * host widget, covers it with a DialogBarrier, lets the builder make the dialog and opens it.
 * Closing goes through DialogRoute::finish, which hides the barrier at once and posts the result,
 * so a waiter in showGlassDialog resumes later from the event loop. The barrier shares ownership
 * of its route, and the route's link back is cleared when it ends. There is no separate list of
 * open dialogs: openRoutes reads them from the host's children, whose order is also the stacking
 * order.
 */
#include "app/ui/glass_route.h"

#include <QApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/ui/glass_dialog.h"
#include "app/ui/tokens.h"

namespace glass {

namespace {

constexpr int kWindowInsetV = 24;  // room kept above and below a tall dialog
constexpr int kSheetTopGap = 48;   // the page stays visible above a tall sheet

}  // namespace

// ---- Routes ----

// Covers the window: the scrim, the dialog centred on it, the keyboard kept inside.
class DialogBarrier : public QWidget {
  public:
    DialogBarrier(QWidget* window, std::shared_ptr<DialogRoute> route, bool dismissible,
                  RoutePlacement placement)
        : QWidget(window), m_window(window), m_route(std::move(route)), m_placement(placement) {
        m_route->m_dismissible = dismissible;
        m_route->m_barrier = this;
        // Recorded before the dialog is built and takes the focus, so that teardown can give it
        // back.
        m_previousFocus = window->focusWidget();
        setAttribute(Qt::WA_NoMousePropagation);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(window->rect());
        // The filter lets the barrier follow the host's size and notice widgets added above it.
        window->installEventFilter(this);
    }

    ~DialogBarrier() override {
        // The window is going away with the dialog still open: end it without a value. The
        // window's widgets are half destroyed, so focus stays where it is.
        if (m_route && m_route->isActive()) {
            // Cleared first, so that finish does not call teardown on a barrier that is already
            // being destroyed. After a normal close the route is inactive and this block is
            // skipped.
            m_route->m_barrier = nullptr;
            m_route->finish(std::nullopt, false);
        }
    }

    void setDialog(QWidget* dialog) {
        m_dialog = dialog;
        if (!dialog) return;
        // Makes the barrier the dialog's owner, so the dialog is deleted with it.
        dialog->setParent(this);
        placeDialog();
    }

    // The barrier is shown before the focus search because canTakeTab rejects widgets under a
    // hidden parent. With nothing to focus, the barrier takes the focus itself, so keys do not go
    // to the page.
    void open() {
        raise();
        show();
        QWidget* first = firstFocusable();
        (first ? first : this)->setFocus(Qt::PopupFocusReason);
    }

    // Hides at once (the click that closed it is still being handled) and goes later.
    void teardown(bool restoreFocus) {
        if (m_window) m_window->removeEventFilter(this);
        hide();
        // The pointer is null if that widget was destroyed while the dialog was open.
        if (restoreFocus && m_previousFocus) m_previousFocus->setFocus(Qt::PopupFocusReason);
        deleteLater();
    }

    const std::shared_ptr<DialogRoute>& route() const { return m_route; }
    // Where the dialog or sheet is, in the host's coordinates.
    QRect surface() const { return m_dialog ? m_dialog->geometry().translated(pos()) : QRect(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window) {
            if (event->type() == QEvent::Resize) {
                // The new size leads to resizeEvent, which places the dialog again.
                setGeometry(m_window->rect());
            } else if (event->type() == QEvent::ChildAdded) {
                // A widget added to the window lands on top; put the dialogs back above it.
                auto* child = static_cast<QChildEvent*>(event)->child();
                if (child->isWidgetType() && !dynamic_cast<DialogBarrier*>(child)) {
                    // Queued because ChildAdded can arrive while the child is still being
                    // constructed. If the barrier is deleted first, the call is dropped.
                    QMetaObject::invokeMethod(
                        this, [w = m_window] { keepDialogsOnTop(w); }, Qt::QueuedConnection);
                }
            }
        }
        return QWidget::eventFilter(watched, event);
    }

    // The barrier has no layout, so a call to updateGeometry in the dialog reaches it as a
    // LayoutRequest.
    bool event(QEvent* event) override {
        // The dialog asked for another size.
        if (event->type() == QEvent::LayoutRequest) placeDialog();
        return QWidget::event(event);
    }

    void resizeEvent(QResizeEvent*) override { placeDialog(); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), tokens::color(tokens::kScrim));
    }

    // Remembers where the press began: a tap needs both press and release on the scrim, so a drag
    // that starts in the dialog and ends outside does not close it.
    void mousePressEvent(QMouseEvent* event) override {
        m_pressOnScrim = onScrim(event->position());
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        const bool tapped = m_pressOnScrim && onScrim(event->position());
        m_pressOnScrim = false;
        if (tapped && m_route->barrierDismissible()) m_route->remove();
    }
    // The second press of a double click arrives here and is not recorded, so its release does not
    // count as another tap.
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }

    // Receives the keys that the dialog's widgets left unhandled. Escape ends the route without a
    // value if the barrier is dismissible; otherwise it is swallowed like the rest.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && m_route->barrierDismissible()) {
            m_route->remove();
            return;
        }
        event->accept();  // nothing reaches the page underneath
    }

    // Tab walks the dialog's own widgets in a circle.
    bool focusNextPrevChild(bool next) override {
        // Widgets inside the dialog pass the request up to their parents by default, which brings
        // it here. If the focus is outside the barrier, the walk starts from the barrier itself.
        QWidget* start = QApplication::focusWidget();
        if (!start || !isAncestorOf(start)) start = this;
        QWidget* w = start;
        do {
            w = next ? w->nextInFocusChain() : w->previousInFocusChain();
            // The focus chain runs through the whole window, so widgets outside this barrier are
            // stepped over.
            if (w != this && isAncestorOf(w) && canTakeTab(w)) {
                w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                return true;
            }
        } while (w != start);
        // True tells Qt that the key was handled even when the circle found no widget, so the
        // focus stays where it is.
        return true;
    }

  private:
    static bool canTakeTab(const QWidget* w) {
        return (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(w->window());
    }

    QWidget* firstFocusable() const {
        if (!m_dialog) return nullptr;
        QWidget* w = const_cast<DialogBarrier*>(this);
        do {
            w = w->nextInFocusChain();
            if (isAncestorOf(w) && canTakeTab(w)) return w;
        } while (w != this);
        return nullptr;
    }

    // Both positions are in the barrier's coordinates. Without a dialog every point counts as
    // scrim.
    bool onScrim(QPointF pos) const {
        return !m_dialog || !m_dialog->geometry().contains(pos.toPoint());
    }

    // Sizes and positions the dialog for the current host size. It runs when the dialog is set,
    // when the barrier is resized and when the dialog asks for a new size.
    void placeDialog() {
        if (!m_dialog) return;
        if (m_placement == RoutePlacement::bottom) {
            // A sheet keeps its own width up to the host's and rises from the bottom edge.
            const int w = std::min(m_dialog->sizeHint().width(), width());
            // An on-screen keyboard lifts the sheet's bottom.
            const int lift = std::clamp(
                int(std::ceil(QGuiApplication::inputMethod()->keyboardRectangle().height())), 0,
                height());
            // The height left above the keyboard, and also the y of the sheet's bottom edge.
            const int room = height() - lift;
            // A sheet the user sizes asks for a share of the host's height instead.
            const QVariant share = m_dialog->property("sheetHeightFraction");
            const int natural = share.isValid() ? int(std::lround(share.toReal() * height()))
                                : m_dialog->hasHeightForWidth() ? m_dialog->heightForWidth(w)
                                                                : m_dialog->sizeHint().height();
            // A sheet with a share may fill the whole room, while others leave kSheetTopGap free.
            // In a host 800 high with a 300 keyboard the room is 500: a share of 0.9 asks for 720
            // and gets 500, and a plain sheet of 600 gets 452 and starts at y = 48.
            const int h = share.isValid() ? std::min(natural, room)
                                          : std::min(natural, std::max(0, room - kSheetTopGap));
            m_dialog->setGeometry((width() - w) / 2, room - h, w, h);
            return;
        }
        const int available = std::max(0, width() - 2 * GlassDialog::kSideInset);
        int w = std::min(GlassDialog::kMaxWidth, available);
        // Only a GlassDialog is stretched to the standard width; other widgets keep their
        // preferred width, up to the space available.
        if (!qobject_cast<GlassDialog*>(m_dialog))
            w = std::min(m_dialog->sizeHint().width(), available);
        const int natural = m_dialog->hasHeightForWidth() ? m_dialog->heightForWidth(w)
                                                          : m_dialog->sizeHint().height();
        // In a 400 by 600 host a GlassDialog is 400 - 56 = 344 wide. If it needs 700 in height it
        // gets 552 and starts at (28, 24), and its body scrolls.
        const int h = std::min(natural, std::max(0, height() - 2 * kWindowInsetV));
        m_dialog->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
    }

    // The window, the dialog and the earlier focus widget can each be destroyed before the
    // barrier, so they are held by pointers that then turn null.
    QPointer<QWidget> m_window;
    std::shared_ptr<DialogRoute> m_route;
    QPointer<QWidget> m_dialog;
    QPointer<QWidget> m_previousFocus;
    bool m_pressOnScrim = false;
    RoutePlacement m_placement;
};

void DialogRoute::close(QVariant value) {
    finish(std::move(value), true);
}

// The waiter gets nullopt, which differs from close() with an empty QVariant: that still counts as
// a value.
void DialogRoute::remove() {
    finish(std::nullopt, true);
}

QWidget* DialogRoute::barrier() const {
    return m_barrier;
}

// The single way a route ends. The first call wins: m_active drops before anything else runs, so a
// later or nested call returns at once. The route must be held by a shared_ptr, because the posted
// call keeps it alive through shared_from_this until the result is set.
void DialogRoute::finish(std::optional<QVariant> value, bool restoreFocus) {
    if (!m_active) return;
    m_active = false;
    if (m_barrier) {
        DialogBarrier* barrier = m_barrier;
        // Unlinked before teardown, which moves the focus and so may run other code that asks for
        // the barrier.
        m_barrier = nullptr;
        barrier->teardown(restoreFocus);
    }
    // The waiter resumes from the event loop, where it may freely delete the widget whose
    // click closed the dialog.
    QMetaObject::invokeMethod(
        qApp, [self = shared_from_this(), value = std::move(value)] { self->m_result.set(value); },
        Qt::QueuedConnection);
}

// Walks up from the context itself to the nearest widget marked with the `overlayHost` property,
// or else the window. A null context gives null.
QWidget* overlayHost(const QWidget* context) {
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (w->property("overlayHost").toBool() || w->isWindow()) return const_cast<QWidget*>(w);
    }
    return nullptr;
}

std::shared_ptr<DialogRoute> pushGlassDialog(QWidget* context,
                                             std::function<QWidget*(DialogRoute&)> builder,
                                             bool barrierDismissible, RoutePlacement placement) {
    auto route = std::make_shared<DialogRoute>();
    QWidget* window = overlayHost(context);
    if (!window) {
        // With nowhere to show the dialog the route ends at once without a value, so a waiter is
        // not left hanging.
        route->remove();
        return route;
    }
    auto* barrier = new DialogBarrier(window, route, barrierDismissible, placement);
    // The route is already tied to its barrier here, so the builder can connect buttons to it or
    // even end it. A dialog returned after that is still parented to the barrier and is deleted
    // with it.
    barrier->setDialog(builder ? builder(*route) : nullptr);
    // The builder may have ended the route already.
    if (route->isActive()) barrier->open();
    return route;
}

QCoro::Task<std::optional<QVariant>> showGlassDialog(QWidget* context,
                                                     std::function<QWidget*(DialogRoute&)> builder,
                                                     bool barrierDismissible) {
    std::shared_ptr<DialogRoute> route =
        pushGlassDialog(context, std::move(builder), barrierDismissible);
    // The coroutine holds its own reference to the route, so the route outlives the barrier while
    // the caller waits.
    co_return co_await route->result();
}

// Runs `fn` two turns of the event queue later. A widget added just now queues keepDialogsOnTop
// for the first turn; the second call is posted only during that turn and so lands behind it. If
// `context` is destroyed in between, `fn` does not run.
void afterRestack(QObject* context, std::function<void()> fn) {
    QMetaObject::invokeMethod(
        context,
        [context, fn = std::move(fn)]() mutable {
            QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

// Lists the open routes from bottom to top, since raise() moves a widget to the end of its
// parent's children. A closed barrier that still waits for deletion is left out by the isActive
// check.
std::vector<std::shared_ptr<DialogRoute>> openRoutes(const QWidget* context) {
    std::vector<std::shared_ptr<DialogRoute>> routes;
    const QWidget* window = overlayHost(context);
    if (!window) return routes;
    for (QObject* child : window->children()) {
        auto* barrier = dynamic_cast<DialogBarrier*>(child);
        if (barrier && barrier->route()->isActive()) routes.push_back(barrier->route());
    }
    return routes;
}

// The larger strip above or below the topmost dialog, at the host's full width, or the whole host
// when no dialog takes up room. In a host 800 high, a sheet from y = 500 to the bottom leaves 500
// above and 0 below, so the upper strip is returned; a tie goes to the lower one.
QRect roomBesideRoutes(const QWidget* context) {
    const QWidget* host = overlayHost(context);
    if (!host) return {};
    const auto routes = openRoutes(host);
    const QRect all = host->rect();
    if (routes.empty() || !routes.back()->barrier()) return all;
    const QRect surface = static_cast<DialogBarrier*>(routes.back()->barrier())->surface();
    if (surface.isEmpty()) return all;
    const QRect above(all.left(), all.top(), all.width(), std::max(0, surface.top() - all.top()));
    const QRect below(all.left(), surface.bottom() + 1, all.width(),
                      std::max(0, all.bottom() - surface.bottom()));
    return below.height() >= above.height() ? below : above;
}

// Raising the barriers from the lowest to the highest puts them above the other children and keeps
// their own order. The list is a copy, so the reordering of the children does not disturb the
// loop.
void keepDialogsOnTop(QWidget* window) {
    if (!window) return;
    for (const auto& route : openRoutes(window)) {
        if (QWidget* barrier = route->barrier()) barrier->raise();
    }
}

}  // namespace glass
