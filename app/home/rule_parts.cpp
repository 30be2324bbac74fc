/*
 * Builds a wrapped label that shows its words as plain text, not markup, paints them in the given
 * colour and registers them for later language changes.
 */
#include "app/home/rule_parts.h"

#include <QLabel>

#include "app/ui/plain_label.h"
#include "app/ui/relabel.h"
#include "app/ui/tokens.h"

namespace rule_parts {

QLabel* text(const LocText& words, qreal px, int weight, QRgb colour) {
    auto* label = new glass::PlainLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(tokens::font(px, weight));
    label->setWordWrap(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, tokens::color(colour));
    label->setPalette(pal);
    relabel::keep(label, words);
    return label;
}

}  // namespace rule_parts
