/*
 * Re-runs text setters when a LanguageChange event reaches a widget. Each registration hangs a
 * Follower on the widget as an event filter, so nothing has to be unregistered. The keep functions
 * build on this: they remember the last text they set and leave the widget alone while it shows
 * something else.
 */
#include "app/ui/relabel.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>

#include <memory>

#include "app/l10n/loc.h"
#include "app/ui/plain_label.h"

namespace relabel {
namespace {

// Watches its parent for the event; lives and dies with it.
class Follower : public QObject {
  public:
    Follower(QWidget* owner, std::function<void()> apply)
        : QObject(owner), m_apply(std::move(apply)) {
        owner->installEventFilter(this);
    }

  protected:
    // Returning false lets the widget handle the event as well, after the callback has run.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::LanguageChange) m_apply();
        return false;
    }

  private:
    std::function<void()> m_apply;
};

}  // namespace

void follow(QWidget* owner, std::function<void()> apply) {
    apply();
    onChange(owner, std::move(apply));
}

void onChange(QWidget* owner, std::function<void()> apply) {
    new Follower(owner, std::move(apply));
}

LocText again(const LocText& text) {
    return text.in(loc::L());
}

namespace {

// Sets the widget's text and makes it again at each change while the widget still shows it.
template <class Widget, class Get, class Set>
void keepOn(Widget* widget, const LocText& text, Get get, Set set) {
    (widget->*set)(text);
    // Held by pointer so that the lambda, whose call is const, can store the new text for the next
    // change to compare with.
    auto kept = std::make_shared<LocText>(text);
    onChange(widget, [widget, kept, get, set] {
        if ((widget->*get)() != *kept) return;
        *kept = again(*kept);
        (widget->*set)(*kept);
    });
}

}  // namespace

void keep(QLabel* label, const LocText& text) {
    keepOn(label, text, &QLabel::text, &QLabel::setText);
}

void keep(QAbstractButton* button, const LocText& text) {
    keepOn(button, text, &QAbstractButton::text, &QAbstractButton::setText);
}

void keepName(QWidget* widget, const LocText& name) {
    keepOn(widget, name, &QWidget::accessibleName, &QWidget::setAccessibleName);
}

void keepTip(QWidget* widget, const LocText& tip) {
    glass::setPlainTip(widget, tip);
    auto kept = std::make_shared<LocText>(tip);
    onChange(widget, [widget, kept] {
        // The tooltip reads back as the escaped paragraph, so the kept text is wrapped the same
        // way before comparing.
        if (widget->toolTip() != glass::plainTip(*kept)) return;
        *kept = again(*kept);
        glass::setPlainTip(widget, *kept);
    });
}

}  // namespace relabel
