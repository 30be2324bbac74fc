/*
 * Shows the download and upload rates as two equal halves of one card, parted by a thin rule, each
 * with an optional sparkline. speedHalf builds a half and hands its value label and sparkline back
 * through pointers; the constructor then calls setData, which is also the way to refresh the card.
 * The card is given no tap action.
 */
#include "app/home/cards/speed_cards.h"

#include <QVBoxLayout>

#include "app/home/cards/brand_card.h"
#include "app/home/cards/card_parts.h"
#include "app/l10n/loc.h"
#include "app/ui/card_text.h"
#include "app/ui/glyph_icon.h"
#include "app/ui/sparkline.h"
#include "app/ui/tokens.h"

using namespace card_parts;

namespace {

// Both value and line must point at valid slots: they are written here, and setData relies on them
// later.
QWidget* speedHalf(GlyphIcon::Extra arrow, const LocText& title, CardText** value, Sparkline** line,
                   bool fill) {
    auto* half = new QWidget;
    QVBoxLayout* column = cardColumn(half, 6);
    auto* head = row(6);
    head->addWidget(new GlyphIcon(arrow, accent(), 16));
    head->addWidget(new CardText(title, tokens::font(12.5, QFont::Medium), muted()), 1);
    column->addLayout(head);
    *value = new CardText(QString(), tokens::font(22, QFont::ExtraBold), ink());
    (*value)->setShrinkToFit(true);
    column->addWidget(*value);
    *line = new Sparkline({}, accent());
    // With fill the sparkline takes the spare height; otherwise a stretch below it does, which
    // keeps the contents at the top.
    column->addWidget(*line, fill ? 1 : 0);
    if (!fill) column->addStretch(1);
    return half;
}

}  // namespace

SpeedCards::SpeedCards(const SpeedData& in, bool fill, QWidget* parent)
    : BrandCard(new QWidget, kCardPadding, {}, parent), m_fill(fill) {
    setObjectName(QStringLiteral("speedCards"));
    auto* layout = row(16);
    child()->setLayout(layout);
    layout->addWidget(speedHalf(GlyphIcon::Extra::arrowDown, loc::L().homeStatDownload(),
                                &m_downText, &m_downLine, fill),
                      1);
    auto* line = new QWidget;
    line->setFixedWidth(1);
    // A plain widget paints its palette's Window colour only with this on; without it the rule
    // would not show.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, tokens::color(tokens::kOutline));
    line->setPalette(palette);
    layout->addWidget(line);
    layout->addWidget(
        speedHalf(GlyphIcon::Extra::arrowUp, loc::L().homeStatUpload(), &m_upText, &m_upLine, fill),
        1);
    m_downText->setObjectName(QStringLiteral("downRate"));
    m_upText->setObjectName(QStringLiteral("upRate"));
    setData(in);
}

void SpeedCards::setData(const SpeedData& in) {
    m_downText->setText(in.downText);
    m_upText->setText(in.upText);
    const QList<int64_t> none;
    // Both sides are const lists, so this binds a reference and copies no history; none has to
    // outlive its use below.
    const QList<int64_t>& down = in.sparklines ? in.downHistory : none;
    const QList<int64_t>& up = in.sparklines ? in.upHistory : none;
    m_downLine->setSamples(down);
    m_upLine->setSamples(up);
    // Without fill a line shows only once it has something to draw.
    m_downLine->setVisible(in.sparklines && (m_fill || down.size() > 1));
    // With sparklines on and no fill, one sample leaves the line hidden and two show it; with fill
    // it shows even when empty, holding its space.
    m_upLine->setVisible(in.sparklines && (m_fill || up.size() > 1));
    if (!m_fill) {
        m_downLine->setFixedHeight(26);
        m_upLine->setFixedHeight(26);
    }
}
