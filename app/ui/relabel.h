#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;

// Texts that follow the language. The app tells every window when the language changed (a
// LanguageChange event, which a widget passes on to its children, parents first). A view re-reads
// its texts then; a view built once, such as a dialog from its builder, puts the code that sets
// its texts in `follow`. The kit's controls that are handed a finished text (labels, buttons,
// dialog and sheet titles, rows, toasts) make it again by the catalogue key that made it.
namespace relabel {

// Runs `apply` now and again each time the language changes, for as long as `owner` lives.
void follow(QWidget* owner, std::function<void()> apply);

// Runs `apply` each time the language changes, for as long as `owner` lives.
void onChange(QWidget* owner, std::function<void()> apply);

// `text`, made in the language before the change, made again in the current one by the same key
// and arguments; a text no key made (a panel's message, a name) comes back as it is.
QString again(const QString& text);

// A label or button whose text is made again at each change.
void keep(QLabel* label);
void keep(QAbstractButton* button);

}  // namespace relabel
