/*
 * Turns colour tokens into translucent colours and builds labels whose colour is set through the
 * palette.
 */
#include "app/pages/plans_parts.h"

#include <QLabel>

#include "app/ui/plain_label.h"
#include "app/ui/tokens.h"

namespace plans_parts {

QColor rgba(QRgb value, qreal alpha) {
    QColor c = tokens::color(value);
    c.setAlphaF(float(alpha));
    return c;
}

// Changes a copy of the widget's palette and puts it back. Both text roles are set, so one call
// colours labels (WindowText) as well as buttons (ButtonText).
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::ButtonText, color);
    widget->setPalette(pal);
}

QLabel* plainLabel(const QString& text, qreal size, int weight, const QColor& color,
                   QWidget* parent) {
    auto* label = new glass::PlainLabel(text, parent);
    // Names and messages from the panel are never markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(tokens::font(size, QFont::Weight(weight)));
    setTextColor(label, color);
    return label;
}

}  // namespace plans_parts
