#pragma once

#include <QLabel>

// Outside text is text. A QLabel's default format, and every tooltip, reads text that looks like
// HTML as HTML: a panel's plan name or a coupon message with a "file://" image in it would open a
// file, or on Windows a network share that takes the user's credentials. Every label of the app
// is a PlainLabel and every tooltip goes through setPlainTip (tools/check-tree.sh holds to that).
namespace glass {

// Plain text from the start. A view that builds and escapes rich text of its own switches the
// format before it sets the text.
class PlainLabel : public QLabel {
  public:
    explicit PlainLabel(QWidget* parent = nullptr);
    explicit PlainLabel(const QString& text, QWidget* parent = nullptr);
};

// The text as a tooltip shows it as it stands; empty stays empty (no tooltip).
QString plainTip(const QString& text);
void setPlainTip(QWidget* widget, const QString& text);

}  // namespace glass
