/*
 * Builds the card for the line in use and refreshes it in place. The constructor lays out empty
 * labels, a region badge and a delay badge, then hands its data to setData, which later refreshes
 * use too, so both paths fill the card alike. The wide flag is fixed at construction and decides
 * where the delay badge sits and whether the signal icon and delay word exist.
 */
#include "app/home/cards/node_card.h"

#include <QVBoxLayout>

#include "app/home/cards/brand_card.h"
#include "app/home/cards/card_parts.h"
#include "app/home/cards/region_badge.h"
#include "app/home/delay_badge.h"
#include "app/home/home_layout.h"
#include "app/home/home_widgets.h"
#include "app/l10n/loc.h"
#include "app/nodes/region_table.h"
#include "app/ui/card_text.h"
#include "app/ui/glyph_icon.h"
#include "app/ui/tokens.h"

using namespace card_parts;

NodeCard::NodeCard(const NodeCardData& in, std::function<void()> onTap, bool wide, bool fill,
                   QWidget* parent)
    : BrandCard(new QWidget, kCardPadding, std::move(onTap), parent), m_wide(wide) {
    setObjectName(QStringLiteral("nodeCard"));
    QVBoxLayout* column = cardColumn(child(), 12);
    column->addWidget(headerRow(in.title, loc::L().homeNodeChange(), &m_title));
    // With fill, spare height goes above the line's row; a wide card adds an equal stretch below
    // it, so the row sits midway between header and divider.
    if (fill) column->addStretch(1);

    auto* main = row(12);
    m_region =
        new RegionBadge(in.name, in.regionCode, tokens::color(tokens::kSoftTint), 12, muted());
    main->addWidget(m_region);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    m_name = new CardText(QString(), tokens::font(16, QFont::Bold), ink());
    m_name->setObjectName(QStringLiteral("nodeName"));
    m_sub = new CardText(QString(), tokens::font(12), muted());
    m_sub->setObjectName(QStringLiteral("nodeSub"));
    // How the line was picked is the point of the status: it wraps rather than losing its end.
    m_sub->setWraps(true);
    names->addWidget(m_name);
    names->addWidget(m_sub);
    main->addLayout(names, 1);
    // Created once but placed by width: in this row on a narrow card, in the detail row below on a
    // wide one.
    m_badge = new DelayBadge(in.delay, in.testing, wide);
    if (!wide) main->addWidget(m_badge);
    column->addLayout(main);

    if (wide) {
        if (fill) column->addStretch(1);
        column->addWidget(divider());
        auto* detail = row(8);
        m_signal = new GlyphIcon(GlyphIcon::Extra::signal, muted(), 16);
        detail->addWidget(m_signal);
        detail->addWidget(m_badge);
        detail->addStretch(1);
        m_word =
            new CardText(QString(), tokens::font(12.5, QFont::Medium), muted(), Qt::AlignRight);
        m_word->setObjectName(QStringLiteral("delayWord"));
        detail->addWidget(m_word);
        column->addLayout(detail);
    }
    setData(in);
}

void NodeCard::setData(const NodeCardData& in) {
    m_title->setText(in.title);
    m_region->setLine(in.name, in.regionCode);
    // Falls back to the full name when nothing is left without the flag, so the label does not go
    // blank.
    const QString bare = region_table::nameWithoutFlag(in.name);
    m_name->setText(bare.isEmpty() ? in.name : bare);
    m_sub->setText(in.subLine.value_or(QString()));
    // Presence decides, not content: an empty but present text still keeps its line.
    m_sub->setVisible(in.subLine.has_value());
    m_badge->setDelay(in.delay, in.testing);
    // The signal icon and the word are null on a narrow card.
    if (m_wide) {
        m_signal->setColor(home_layout::toneColor(home_layout::signalTone(in.delay, in.testing)));
        m_word->setText(home_widgets::delayWord(in.delay, in.testing));
    }
}
