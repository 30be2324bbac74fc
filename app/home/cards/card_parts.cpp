/*
 * Builds the small pieces the home cards are put together from: colours read from the tokens, a
 * row without margins, a divider line and a header row. What is returned without a parent belongs
 * to the caller until a widget or layout takes it.
 */
#include "app/home/cards/card_parts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/ui/card_text.h"
#include "app/ui/glyph_icon.h"
#include "app/ui/tokens.h"

namespace card_parts {

QColor ink() {
    return tokens::color(tokens::kInk);
}
QColor muted() {
    return tokens::color(tokens::kMuted);
}
QColor accent() {
    return tokens::color(tokens::kBrandBlue);
}

// Has no parent yet: set it on a widget or add it to another layout, which then owns it.
QHBoxLayout* row(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QWidget* divider() {
    auto* line = new QWidget;
    line->setFixedHeight(1);
    // A plain QWidget does not fill itself with its palette colour unless asked to.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, tokens::color(tokens::kOutline));
    line->setPalette(palette);
    return line;
}

namespace {

// "Change >", "What's this >": a muted link text and a chevron.
QWidget* linkWithChevron(const LocText& text) {
    auto* box = new QWidget;
    auto* layout = row(2);
    box->setLayout(layout);
    auto* label = new CardText(text, tokens::font(12.5, QFont::Medium), accent());
    label->setObjectName(QStringLiteral("link"));
    layout->addWidget(label);
    layout->addWidget(new GlyphIcon(icons::Glyph::chevronRight, accent(), 14));
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

}  // namespace

QWidget* headerRow(const LocText& title, const LocText& link, CardText** titleOut) {
    auto* box = new QWidget;
    auto* layout = row(8);
    box->setLayout(layout);
    auto* heading = new CardText(title, tokens::font(13, QFont::Bold), muted());
    // The heading takes all the spare width, which pushes the link to the right end.
    layout->addWidget(heading, 1);
    layout->addWidget(linkWithChevron(link));
    // titleOut may be null when the caller has no later use for the heading.
    if (titleOut) *titleOut = heading;
    return box;
}

QVBoxLayout* cardColumn(QWidget* box, int spacing) {
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace card_parts
