/*
 * Shows how many devices are online and, in a row under a divider, how that compares with the
 * limit. The constructor builds the widgets with empty texts and then calls setData(), which is
 * also the way to change them later. home_layout::deviceDetail() decides which state the numbers
 * are in; setData() turns that answer into an icon, colours and texts.
 */
#include "app/home/cards/device_card.h"

#include <QVBoxLayout>

#include "app/home/cards/brand_card.h"
#include "app/home/cards/card_parts.h"
#include "app/l10n/loc.h"
#include "app/ui/card_text.h"
#include "app/ui/glyph_icon.h"
#include "app/ui/tokens.h"

using namespace card_parts;

// The help action goes to the base card, which makes the whole card the button; the link in the
// header has no click handler connected here. An empty onHelp gives a card without a tap.
DeviceCard::DeviceCard(const DeviceCardData& in, std::function<void()> onHelp, bool fill,
                       QWidget* parent)
    : BrandCard(new QWidget, kCardPadding, std::move(onHelp), parent) {
    setObjectName(QStringLiteral("deviceCard"));
    QVBoxLayout* column = cardColumn(child(), 10);
    column->addWidget(headerRow(loc::L().homeDevicesTitle(), loc::L().homeDevicesHelp(), nullptr));
    // Together with the stretch after the main row, this splits the spare height evenly above and
    // below it, while the divider and the detail row stay at the bottom.
    if (fill) column->addStretch(1);
    auto* main = row(12);
    auto* badge = new GlyphIcon(icons::Glyph::devices, accent(), 28);
    main->addWidget(badge);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    m_count = new CardText(QString(), tokens::font(24, QFont::ExtraBold), ink());
    m_count->setObjectName(QStringLiteral("deviceCount"));
    texts->addWidget(m_count);
    texts->addWidget(new CardText(loc::L().homeDevicesSub(), tokens::font(12), muted()));
    main->addLayout(texts, 1);
    column->addLayout(main);
    if (fill) column->addStretch(1);
    m_divider = divider();
    column->addWidget(m_divider);
    m_detailRow = new QWidget;
    auto* detail = row(6);
    m_detailRow->setLayout(detail);
    m_detailIcon = new GlyphIcon(icons::Glyph::check, muted(), 16);
    detail->addWidget(m_detailIcon);
    m_detail = new CardText(QString(), tokens::font(12.5, QFont::Medium), ink());
    m_detail->setObjectName(QStringLiteral("deviceDetail"));
    detail->addWidget(m_detail, 1);
    m_limit = new CardText(QString(), tokens::font(12), muted(), Qt::AlignRight);
    detail->addWidget(m_limit);
    column->addWidget(m_detailRow);
    // Must come last, as it writes to the widgets made above.
    setData(in);
}

void DeviceCard::setData(const DeviceCardData& in) {
    using home_layout::DeviceState;
    const AppLoc& t = loc::L();
    // A count the panel has not given is no count: no "0", no limit and no room left.
    if (!in.online) {
        m_count->setText(QStringLiteral("—"));
        // Both are hidden whatever detailShown says, and the next call with a count sets them
        // again. m_state keeps its last value.
        m_divider->setVisible(false);
        m_detailRow->setVisible(false);
        return;
    }
    const qint64 online = *in.online;
    m_count->setText(home_layout::deviceCount(online, in.limit));
    m_divider->setVisible(in.detailShown);
    m_detailRow->setVisible(in.detailShown);
    const home_layout::DeviceDetail detail = home_layout::deviceDetail(online, in.limit);
    m_state = detail.state;
    const QColor good = home_layout::toneColor(home_layout::Tone::good);
    const QColor amber = home_layout::toneColor(home_layout::Tone::warning);
    // Each case sets the icon, both colours and both texts, because the widgets are reused and
    // would otherwise keep what the last state left.
    switch (detail.state) {
        case DeviceState::noLimit:
            m_detailIcon->setGlyph(icons::Glyph::check);
            m_detailIcon->setColor(good);
            m_detail->setText(t.homeDevicesOnline(online));
            m_detail->setColor(ink());
            m_limit->setText(t.homeDevicesNoLimit());
            break;
        case DeviceState::full:
            m_detailIcon->setExtra(GlyphIcon::Extra::warning);
            m_detailIcon->setColor(amber);
            m_detail->setText(t.homeDevicesFull());
            m_detail->setColor(amber);
            m_limit->setText(t.homeDevicesLimit(in.limit.value_or(0)));
            break;
        case DeviceState::room:
            m_detailIcon->setGlyph(icons::Glyph::check);
            m_detailIcon->setColor(good);
            m_detail->setText(t.homeDevicesLeft(detail.left));
            m_detail->setColor(ink());
            m_limit->setText(t.homeDevicesLimit(in.limit.value_or(0)));
            break;
    }
}
