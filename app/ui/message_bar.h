#pragma once

#include <QString>

#include "app/l10n/loc_text.h"
class QWidget;

// The app's transient message: one dark bar at a time at the bottom of the overlay host (the
// navigator), clear of the shell's bottom navigation bar and above any open dialog. Outside texts
// pass through it, so the text is always plain.
namespace message_bar {

enum class Mode {
    queue,    // waits until the bars before it have had their time
    replace,  // takes the place of the current bar at once; queued ones still follow
};

inline constexpr int kDefaultMs = 4000;

// Shows `text` over the overlay host of `context` for `ms` milliseconds on the app clock.
void show(QWidget* context, const LocText& text, Mode mode = Mode::replace, int ms = kDefaultMs);

// The bar shown over the overlay host of `context`; null when none.
QWidget* current(const QWidget* context);
// Its text; empty when none.
QString currentText(const QWidget* context);

}  // namespace message_bar
