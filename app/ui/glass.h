#pragma once

#include <QAbstractButton>
#include <QBrush>
#include <QColor>
#include <QLinearGradient>
#include <QList>
#include <QMargins>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "app/async/async.h"
#include "app/l10n/loc_text.h"
#include "app/ui/tokens.h"

class QLabel;
class QPainter;
class QScrollArea;
class QVariantAnimation;

// The white "glass" surfaces every screen is built from: decorations, panels, dialogs.
namespace glass {

// One shadow as the designs give it: `blurRadius` is the designer's blur, not a sigma, and
// `spreadRadius` grows (or, negative, shrinks) the box before blurring.
struct BoxShadow {
    QColor color;
    QPointF offset;
    qreal blurRadius = 0;
    qreal spreadRadius = 0;
};

// How a box is drawn. `fill` is a colour or a gradient in object coordinates (0..1 over the box).
struct Decoration {
    QBrush fill;
    QColor borderColor;
    qreal borderWidth = 0;
    qreal radius = 0;
    std::vector<BoxShadow> shadows;
};

// The brand gradient, top left to bottom right of whatever it fills.
QLinearGradient brandGradient();

}  // namespace glass

namespace tokens {

// The brand glow under accent surfaces.
std::vector<glass::BoxShadow> kGlow(qreal alpha = 0.22);

}  // namespace tokens

namespace glass {

// The standard card: white, outline border, radius 18, a soft ink shadow.
Decoration glassDeco();
// Accent surfaces: the brand gradient over a stronger glow.
Decoration accentDeco(qreal radius = 22);

// Shadows, then fill and border. Shadows reach outside `rect`, so a widget that paints its own
// box leaves them to a ShadowCaster and calls paintBox.
void paintDecoration(QPainter& painter, const QRectF& rect, const Decoration& deco);
void paintBox(QPainter& painter, const QRectF& rect, const Decoration& deco);
void paintShadows(QPainter& painter, const QRectF& rect, qreal radius,
                  const std::vector<BoxShadow>& shadows);

// For a widget that changes often over a flat fill that does not change under it (a running
// duration on a card, a strip that slides over the page): it paints that fill itself and counts
// as opaque, so a change repaints it alone instead of every translucent widget beneath it. A fill
// that is not opaque leaves the widget as it was.
void paintOwnBackdrop(QWidget* widget, const QColor& fill);

// Gives `widget` its box shadows. A widget cannot paint outside itself, so the shadows live in a
// sibling stacked right under it that follows its geometry, visibility and stacking, and lets
// the mouse through.
class ShadowCaster : public QObject {
    Q_OBJECT
  public:
    ShadowCaster(QWidget* widget, qreal radius, std::vector<BoxShadow> shadows);
    ~ShadowCaster() override;

    // The sibling that draws the shadows; null while the widget has no parent.
    QWidget* shade() const { return m_shade; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void sync(bool restack);

    QWidget* m_widget;
    qreal m_radius;
    std::vector<BoxShadow> m_shadows;
    QPointer<QWidget> m_shade;
};

// ---- Dialogs ----

struct GlassDialogAction {
    LocText label;
    std::function<void()> onPressed;  // none shows the button disabled
    bool primary = false;
    bool destructive = false;
};

// A label in the type scale: `px` and `weight` of the app font, in `colour`.
QLabel* textLabel(const LocText& words, qreal px, int weight, QRgb colour, bool wrap = true);

// The standard dialog surface: an optional title, a scrolling body and a row of actions.
// Confirmations put the neutral cancelling action first and the confirming one last.
class GlassDialog : public QWidget {
    Q_OBJECT
  public:
    // An empty `title` means none.
    GlassDialog(const LocText& title, QWidget* content, std::vector<GlassDialogAction> actions = {},
                QWidget* parent = nullptr);

    // The standard body text: muted, 14 px, line height 1.55.
    static QLabel* text(const LocText& text);

    QWidget* content() const { return m_content; }
    QList<QAbstractButton*> actionButtons() const { return m_buttons; }
    // Names the action buttons in order, for tests and automation.
    void setActionNames(const QStringList& names);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    static constexpr int kMaxWidth = 420;
    static constexpr int kSideInset = 28;  // kept free on each side in narrow windows

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    int contentTopGap() const;
    int contentBottomGap() const;
    int titleBlockHeight(int width) const;
    int bodyHeight(int width) const;
    int actionsBlockHeight(int width) const;
    void relayout();

    QLabel* m_title = nullptr;
    QScrollArea* m_scroll;
    QWidget* m_body;
    QWidget* m_content;
    QWidget* m_actions = nullptr;
    QList<QAbstractButton*> m_buttons;
};

class DialogBarrier;

// One open dialog over a window. It ends once: closed with a value, or removed (dismissed)
// without one. Ending an ended route does nothing.
class DialogRoute : public std::enable_shared_from_this<DialogRoute> {
  public:
    bool isActive() const { return m_active; }
    bool barrierDismissible() const { return m_dismissible; }
    // Ends the route with `value`, as an action does.
    void close(QVariant value = QVariant());
    // Ends the route without a value, as a tap outside or Escape does.
    void remove();
    // The widget over the window that holds the dialog; null once the route has ended.
    QWidget* barrier() const;
    // The value the route ends with; none when removed. Resumes from the event loop, never
    // from inside the click or the teardown that ended it.
    QCoro::Task<std::optional<QVariant>> result() const { return m_result.wait(); }

  private:
    friend class DialogBarrier;
    void finish(std::optional<QVariant> value, bool restoreFocus);

    bool m_active = true;
    bool m_dismissible = true;
    QPointer<DialogBarrier> m_barrier;
    SharedResult<std::optional<QVariant>> m_result;
};

// Where a route lays its surface over the host: centred (dialogs) or on the bottom edge (sheets).
enum class RoutePlacement { centre, bottom };

// Where dialogs over `context` are laid: the nearest widget marked with the property
// "overlayHost" (the app's navigator, below the title bar), else the window.
QWidget* overlayHost(const QWidget* context);

// Opens the dialog built by `builder` over the overlay host of `context`, above any dialog already
// open there, and moves the keyboard focus into it. Returns at once. The route handed to the
// builder lives as long as the dialog; code that keeps it longer holds shared_from_this().
std::shared_ptr<DialogRoute> pushGlassDialog(QWidget* context,
                                             std::function<QWidget*(DialogRoute&)> builder,
                                             bool barrierDismissible = true,
                                             RoutePlacement placement = RoutePlacement::centre);

// Opens a dialog and waits for it to end: the value it was closed with, none when it was
// dismissed or its window went away.
QCoro::Task<std::optional<QVariant>> showGlassDialog(QWidget* context,
                                                     std::function<QWidget*(DialogRoute&)> builder,
                                                     bool barrierDismissible = true);

// Runs `fn` on `context` after two trips through the event loop, once a dialog that opened or
// closed has re-stacked itself (which takes one); nothing runs once `context` is gone.
void afterRestack(QObject* context, std::function<void()> fn);

// The routes open over the overlay host of `context`, bottom first.
std::vector<std::shared_ptr<DialogRoute>> openRoutes(const QWidget* context);

// The part of the overlay host of `context` that the top open dialog or sheet leaves free, above
// or below it, whichever is taller; the whole host when none is open. A message shown while a
// dialog is up goes there, over the scrim, where it hides nothing of the dialog.
QRect roomBesideRoutes(const QWidget* context);

// Puts the open dialogs back on top after a sibling over the page was raised.
void keepDialogsOnTop(QWidget* window);

// The turning progress ring, size x size.
QWidget* spinner(int size = 20);

// The busy dialog's body: a spinner beside the message.
QWidget* busyRow(const LocText& message);

// The busy dialog: the title over a spinner and the message; it cannot be dismissed.
std::shared_ptr<DialogRoute> pushBusyDialog(QWidget* context, const LocText& title,
                                            const LocText& message);
// Replaces the message of a busy dialog still shown, once the work has got further.
void setBusyMessage(DialogRoute& route, const LocText& message);

// Covers `task` with the busy dialog and gives back its result or its failure, unchanged.
// The dialog goes when the task ends, unless something else removed it first.
template <class T>
QCoro::Task<T> runWithBusy(QWidget* context, LocText title, QCoro::Task<T> task, LocText message) {
    std::shared_ptr<DialogRoute> route = pushBusyDialog(context, title, message);
    std::exception_ptr error;
    std::optional<async_detail::Result<T>> value;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            value.emplace();
        } else {
            value.emplace(co_await std::move(task));
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (route->isActive()) route->remove();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*value);
}

// ---- Surfaces ----

struct GlassPanelOptions {
    std::optional<QMargins> padding;  // none: the child fills the panel
    qreal radius = 22;                // 22 for cards, 12 for small rows
    QColor borderColor = tokens::color(tokens::kOutline);
    std::optional<QLinearGradient> gradient;  // replaces the white fill; object coordinates
};

}  // namespace glass

// A white card with the outline border and the soft card shadow.
class GlassPanel : public QWidget {
    Q_OBJECT
  public:
    explicit GlassPanel(QWidget* child, glass::GlassPanelOptions options = {},
                        QWidget* parent = nullptr);
    QWidget* child() const { return m_child; }
    glass::Decoration decoration() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QWidget* m_child;
    glass::GlassPanelOptions m_options;
};

// A card whose whole area is a button: hover highlight, press ripple clipped to the corners.
class GlassTappable : public GlassPanel {
    Q_OBJECT
  public:
    GlassTappable(QWidget* child, std::function<void()> onTap,
                  std::optional<QMargins> padding = std::nullopt, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void startRipple(QPointF center);
    void releaseRipple();

    std::function<void()> m_onTap;
    bool m_hovered = false;
    bool m_pressed = false;
    QPointF m_rippleCenter;
    qreal m_rippleGrowth = 0;   // 0..1 of the radius that covers the card
    qreal m_rippleOpacity = 0;  // fades out after the release
    QVariantAnimation* m_grow;
    QVariantAnimation* m_fade;
};

// A heading painted with the brand gradient (the brand name on the sign-in screen).
class GradientText : public QWidget {
    Q_OBJECT
  public:
    explicit GradientText(const QString& text, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    void setText(const QString& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString m_text;
};

// The page background behind every screen.
class AuroraBackground : public QWidget {
    Q_OBJECT
  public:
    explicit AuroraBackground(QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return m_child; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QWidget* m_child;
};
