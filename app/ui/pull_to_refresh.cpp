/*
 * Turns mouse and wheel events of a scroll area into one refresh run at a time. The filter on the
 * viewport adds up a drag or wheel turns; the one on the area itself keeps the indicator centred
 * on resize. Both kinds of pull end in trigger, which starts the coroutine run. The flag
 * m_refreshing ties them together: it blocks new pulls and holds the indicator in place until the
 * callback ends or throws.
 */
#include "app/ui/pull_to_refresh.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include "app/async/async.h"
#include "app/async/clock.h"
#include "app/ui/glass_busy.h"

namespace {

constexpr int kBadge = 36;
// Wheel turns further apart than this start a new pull.
constexpr int64_t kWheelPauseMs = 600;

// A white disc holding the spinner.
class PullBadge : public QWidget {
  public:
    explicit PullBadge(QWidget* parent) : QWidget(parent) {
        setFixedSize(kBadge, kBadge);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->addWidget(glass::spinner(kBadge - 16));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor edge(0x25, 0x35, 0x47, 30);
        p.setPen(QPen(edge, 1));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

}  // namespace

PullToRefresh::PullToRefresh(QScrollArea* area, std::function<QCoro::Task<>()> onRefresh)
    : QObject(area), m_area(area), m_onRefresh(std::move(onRefresh)) {
    // A child of the area rather than of the scrolled content, so the disc does not scroll away
    // and is deleted with the area.
    m_indicator = new PullBadge(area);
    m_indicator->setObjectName(QStringLiteral("pullToRefreshIndicator"));
    m_indicator->hide();
    area->viewport()->installEventFilter(this);
    area->installEventFilter(this);
}

bool PullToRefresh::atTop() const {
    const QScrollBar* bar = m_area->verticalScrollBar();
    return !bar || bar->value() <= bar->minimum();
}

void PullToRefresh::placeIndicator() {
    // The disc moves half as far as the mouse: a pull of 40 puts its top at 20 - 18 + 8 = 10; a
    // pull of 70 or more, or a running refresh, at 35 - 18 + 8 = 25.
    const int travel = m_refreshing ? kDragThreshold / 2 : std::min(m_pulled, kDragThreshold) / 2;
    m_indicator->move((m_area->width() - kBadge) / 2, travel - kBadge / 2 + 8);
    m_indicator->setVisible(m_refreshing || m_pulled > 0);
    m_indicator->raise();
}

bool PullToRefresh::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_area) {
        if (event->type() == QEvent::Resize) placeIndicator();
        return false;
    }
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton && atTop() && !m_refreshing) {
                m_dragging = true;
                m_dragStartY = int(e->position().y());
                m_pulled = 0;
            }
            break;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (!m_dragging) break;
            // The button went up without a release reaching this filter, so the pull is dropped.
            if (!(e->buttons() & Qt::LeftButton)) {
                m_dragging = false;
                m_pulled = 0;
            } else {
                m_pulled = std::max(0, int(e->position().y()) - m_dragStartY);
            }
            placeIndicator();
            break;
        }
        case QEvent::MouseButtonRelease: {
            if (!m_dragging) break;
            m_dragging = false;
            const bool far = m_pulled >= kDragThreshold;
            // Cleared before trigger: placeIndicator shows the disc while this is above zero, so a
            // leftover value would keep it up after the refresh.
            m_pulled = 0;
            if (far) {
                trigger();
            } else {
                placeIndicator();
            }
            break;
        }
        case QEvent::Wheel: {
            auto* e = static_cast<QWheelEvent*>(event);
            const int dy = e->angleDelta().y();
            const QDateTime now = appClock().now();
            if (dy <= 0 || !atTop() || m_refreshing) {
                m_wheel = 0;
                break;
            }
            // Two notches of 120 reach 240 if they come within 600 ms; after a longer pause the
            // sum starts from zero.
            if (m_lastWheel.isValid() && m_lastWheel.msecsTo(now) > kWheelPauseMs) m_wheel = 0;
            m_lastWheel = now;
            m_wheel += dy;
            if (m_wheel >= kWheelThreshold) {
                m_wheel = 0;
                trigger();
            }
            return true;  // nothing to scroll above the top
        }
        default:
            break;
    }
    return false;
}

void PullToRefresh::trigger() {
    if (m_refreshing || !m_onRefresh) return;
    spawn(run());
}

QCoro::Task<> PullToRefresh::run() {
    QPointer<PullToRefresh> self(this);
    m_refreshing = true;
    placeIndicator();
    // The copy lives in the coroutine frame, so the callable and its captures last through the
    // wait even if this object is deleted.
    auto refresh = m_onRefresh;
    std::exception_ptr error;
    try {
        auto task = refresh();
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    // This object may be gone after the wait. The state is reset before the error is passed on, so
    // a failed refresh does not block the next pull.
    if (self) {
        m_refreshing = false;
        placeIndicator();
    }
    if (error) std::rethrow_exception(error);
}
