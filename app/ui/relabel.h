#pragma once

#include <QWidget>

#include <functional>

#include "app/l10n/loc_text.h"

class QAbstractButton;
class QLabel;

// Texts that follow the language. The app tells every window when the language changed (a
// LanguageChange event, which a widget passes on to its children, parents first). A view re-reads
// its texts then; a view built once, such as a dialog from its builder, puts the code that sets
// its texts in `follow`. The kit's controls that are handed a finished text (labels, buttons,
// dialog and sheet titles, rows, toasts) keep it as a LocText and make it again by its key.
namespace relabel {

// Runs `apply` now and again each time the language changes, for as long as `owner` lives.
void follow(QWidget* owner, std::function<void()> apply);

// Runs `apply` each time the language changes, for as long as `owner` lives.
void onChange(QWidget* owner, std::function<void()> apply);

// `text` made again in the current language by the key and arguments that made it; a text no key
// made (a panel's message, a name) comes back as it is.
LocText again(const LocText& text);

// Shows `text` on the label or button and makes it again at each change, for as long as the
// widget still shows it (a text its owner set since is the owner's to follow).
void keep(QLabel* label, const LocText& text);
void keep(QAbstractButton* button, const LocText& text);
// The same for the name a screen reader says for `widget`, and for its tooltip.
void keepName(QWidget* widget, const LocText& name);
void keepTip(QWidget* widget, const LocText& tip);

}  // namespace relabel
