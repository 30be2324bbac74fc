#include "app/ui/plain_label.h"

namespace glass {

PlainLabel::PlainLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

PlainLabel::PlainLabel(const QString& text, QWidget* parent) : PlainLabel(parent) {
    setText(text);
}

QString plainTip(const QString& text) {
    if (text.isEmpty()) return {};
    // A tooltip has no format of its own: escaped into a paragraph, it is always read as typed.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(text.toHtmlEscaped());
}

void setPlainTip(QWidget* widget, const QString& text) {
    widget->setToolTip(plainTip(text));
}

}  // namespace glass
