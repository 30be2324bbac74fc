#pragma once

#include <QPointer>
#include <QRect>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/async/async.h"

namespace glass {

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

}  // namespace glass
