/*
 * Shows short messages as a bar over the overlay host, where a new one either replaces the current
 * bar or waits its turn. show finds the host, gets or creates the queue object that lives as its
 * child, and hands over the message. From there present builds and places the bar and starts the
 * hide timer, and finish removes it and presents the next. An event filter on the host keeps the
 * bar positioned, on top and in the current language.
 */
#include "app/ui/message_bar.h"

#include <QAccessible>
#include <QChildEvent>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <deque>

#include "app/async/clock.h"
#include "app/ui/glass_decor.h"
#include "app/ui/glass_route.h"
#include "app/ui/relabel.h"
#include "app/ui/shell_chrome.h"
#include "app/ui/toast.h"
#include "app/ui/tokens.h"

namespace {

constexpr int kRadius = 12;
constexpr int kPadH = 18;
constexpr int kPadV = 12;
constexpr int kSideMargin = 16;
constexpr int kMaxWidth = 560;

class MessageBar : public QWidget {
  public:
    MessageBar(const LocText& text, QWidget* parent) : QWidget(parent), m_text(text) {
        setObjectName(QStringLiteral("messageBar"));
        setFont(tokens::font(14, QFont::DemiBold));
        setAccessibleName(text);
        // Nothing to press: clicks reach the dialog or page underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        new glass::ShadowCaster(this, kRadius,
                                {glass::BoxShadow{QColor(0, 0, 0, 60), QPointF(0, 6), 18, -2}});
    }

    const LocText& text() const { return m_text; }
    void setText(const LocText& text) {
        m_text = text;
        setAccessibleName(text);
        update();
    }

    int heightFor(int width) const {
        // Wraps the text as paintEvent will, at the width left inside the padding, so the two
        // flags and paddings have to agree. The width is at least 1 to keep the rectangle valid on
        // a tiny host, and the huge height means no limit.
        const QRect box = fontMetrics().boundingRect(
            QRect(0, 0, std::max(1, width - 2 * kPadH), INT_MAX / 2), Qt::TextWordWrap, m_text);
        return box.height() + 2 * kPadV;
    }
    // The extra pixel is slack for rounding, so that text which fits on one line is not wrapped.
    int naturalWidth() const { return fontMetrics().horizontalAdvance(m_text) + 2 * kPadH + 1; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        glass::Decoration deco;
        deco.fill = tokens::color(tokens::kInk);
        deco.radius = kRadius;
        glass::paintBox(painter, QRectF(rect()), deco);
        painter.setPen(Qt::white);
        painter.setFont(font());
        // drawText never reads markup: the text stays plain whatever it holds.
        painter.drawText(rect().adjusted(kPadH, kPadV, -kPadH, -kPadV),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, m_text);
    }

  private:
    LocText m_text;
};

// The context may be destroyed while its message waits. The pointer then reads null, and place
// falls back on the host.
struct Pending {
    LocText text;
    int ms;
    QPointer<QWidget> context;
};

// Lives on the overlay host and shows its bars one after the other.
class MessageBarQueue : public QObject {
  public:
    explicit MessageBarQueue(QWidget* host) : QObject(host), m_host(host) {
        setObjectName(QStringLiteral("messageBarQueue"));
        host->installEventFilter(this);
    }

    // The class has no Q_OBJECT macro, so findChild cannot tell it from other QObjects and the
    // name alone identifies it. No other direct child of the host may bear that name.
    static MessageBarQueue* of(const QWidget* host, bool create) {
        auto* queue = host->findChild<MessageBarQueue*>(QStringLiteral("messageBarQueue"),
                                                        Qt::FindDirectChildrenOnly);
        if (!queue && create) queue = new MessageBarQueue(const_cast<QWidget*>(host));
        return queue;
    }

    MessageBar* bar() const { return m_bar; }

    void add(Pending item, message_bar::Mode mode) {
        // With no bar on screen there is nothing to wait for, so even a queued message is
        // presented at once.
        if (mode == message_bar::Mode::queue && m_bar) {
            m_waiting.push_back(std::move(item));
            return;
        }
        present(std::move(item));
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_host) {
            if (event->type() == QEvent::Resize) {
                place();
            } else if (event->type() == QEvent::LanguageChange) {
                relabel();
            } else if (event->type() == QEvent::ChildAdded && m_bar) {
                // A dialog opened over the host puts the dialogs back on top from the event
                // loop; the bar goes back above them after that.
                auto* child = static_cast<QChildEvent*>(event)->child();
                if (child->isWidgetType() && child != m_bar) raiseLater();
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    // The bar and the waiting ones say their texts in the new language.
    void relabel() {
        for (Pending& item : m_waiting) item.text = relabel::again(item.text);
        if (!m_bar) return;
        m_bar->setText(relabel::again(m_bar->text()));
        // The new text may need another width or number of lines.
        place();
    }

    void present(Pending item) {
        // The previous timer must stop first, or its timeout would take down the new bar early.
        // Deleting the bar also clears m_bar, and dropping the old connection keeps a former
        // context's shell from moving this bar.
        m_hide.stop();
        delete m_bar.data();
        disconnect(m_chromeConnection);
        m_context = item.context;
        m_bar = new MessageBar(item.text, m_host);
        if (ShellChrome* chrome = m_context ? ShellChrome::of(m_context) : nullptr) {
            m_chromeConnection =
                connect(chrome, &ShellChrome::hasBottomNavChanged, this, [this] { place(); });
        }
        place();
        m_bar->show();
        m_bar->raise();
        // A restack may already be pending from a dialog that has just opened, and it would undo
        // the raise above.
        raiseLater();
        if (QAccessible::isActive()) {
            QAccessibleEvent shown(m_bar.data(), QAccessible::Alert);
            QAccessible::updateAccessibility(&shown);
        }
        // Time counts from when the bar appears, not from when it was queued: two messages of 4000
        // ms queued together take about 8000. Negative durations count as 0.
        m_hide.start(std::max(0, item.ms), [this] { finish(); });
    }

    void finish() {
        // This runs from the hide timer's own callback, and present stops and starts that same
        // timer again for the next message.
        delete m_bar.data();
        disconnect(m_chromeConnection);
        if (m_waiting.empty()) return;
        Pending next = std::move(m_waiting.front());
        m_waiting.pop_front();
        present(std::move(next));
    }

    void place() {
        if (!m_bar) return;
        // A host 400 wide leaves room for 368: text needing 300 gets 300, and longer text wraps at
        // 368. From a host width of 592 on, the cap of 560 takes over. The width has to be settled
        // before the height, which depends on the wrapping.
        const int room = std::max(0, m_host->width() - 2 * kSideMargin);
        const int width = std::min({room, kMaxWidth, m_bar->naturalWidth()});
        const int height = m_bar->heightFor(width);
        const QWidget* context = m_context ? m_context.data() : m_host;
        const bool aboveNav = ShellChrome::hasBottomNavOf(context) && !inDialog(context);
        const int bottom = ToastOverlay::bottomOffset(aboveNav, 0);
        m_bar->setGeometry((m_host->width() - width) / 2, m_host->height() - bottom - height, width,
                           height);
    }

    // A bar shown from a dialog: the scrim covers any navigation bar, so it keeps only the
    // margin and stays off the dialog's buttons.
    bool inDialog(const QWidget* context) const {
        for (const auto& route : glass::openRoutes(m_host)) {
            const QWidget* barrier = route->barrier();
            // The barrier is compared separately because isAncestorOf is false for a widget and
            // itself.
            if (barrier && (barrier == context || barrier->isAncestorOf(context))) return true;
        }
        return false;
    }

    void raiseLater() {
        glass::afterRestack(this, [this] {
            // The callback runs later, when the bar may already be gone.
            if (m_bar) m_bar->raise();
        });
    }

    // A plain pointer is enough, since the host is this object's parent and deletes it along with
    // itself.
    QWidget* m_host;
    // Clears itself whether the bar is deleted here or by the host with its other children; the
    // null checks above depend on that.
    QPointer<MessageBar> m_bar;
    QPointer<QWidget> m_context;
    QMetaObject::Connection m_chromeConnection;
    std::deque<Pending> m_waiting;
    OneShotTimer m_hide;
};

}  // namespace

namespace message_bar {

void show(QWidget* context, const LocText& text, Mode mode, int ms) {
    QWidget* host = glass::overlayHost(context);
    // Without an overlay host the message is dropped silently.
    if (!host) return;
    MessageBarQueue::of(host, true)->add(Pending{text, ms, context}, mode);
}

QWidget* current(const QWidget* context) {
    const QWidget* host = glass::overlayHost(context);
    if (!host) return nullptr;
    // Asking for the bar does not create a queue on a host that has none.
    MessageBarQueue* queue = MessageBarQueue::of(host, false);
    return queue ? queue->bar() : nullptr;
}

QString currentText(const QWidget* context) {
    // The cast holds because current returns nothing but the queue's own bar, or null.
    auto* bar = static_cast<MessageBar*>(current(context));
    return bar ? QString(bar->text()) : QString();
}

}  // namespace message_bar
