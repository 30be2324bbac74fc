/*
 * Stacks the mascot, status, subtitle, connect button and choice rows in one column, on a card
 * without a tap action. The constructor makes the first three, receives the others and lets
 * respace() lay them out. setStatus() passes on only what changed, so frequent calls stay cheap.
 * The two size setters ignore changes under half a pixel.
 */
#include "app/home/cards/connect_card.h"

#include <QAccessible>
#include <QVBoxLayout>

#include <cmath>

#include "app/home/cards/brand_card.h"
#include "app/home/cards/card_parts.h"
#include "app/home/connect_button.h"
#include "app/ui/card_text.h"
#include "app/ui/glass_decor.h"
#include "app/ui/glass_panel.h"
#include "app/ui/tokens.h"
#include "app/ui/zumo.h"

using namespace card_parts;

namespace {

// The constructor casts this box's layout back to QVBoxLayout, so the type must stay the same in
// both places.
QWidget* columnBox() {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return box;
}

}  // namespace

ConnectCard::ConnectCard(ConnectButton* button, QList<QWidget*> choices, qreal mascotSize,
                         qreal minHeight, QWidget* parent)
    : BrandCard(columnBox(), 22, {}, parent),
      m_button(button),
      m_choices(std::move(choices)),
      m_column(static_cast<QVBoxLayout*>(child()->layout())),
      m_mascotSize(mascotSize),
      m_minHeight(minHeight) {
    setObjectName(QStringLiteral("connectCard"));
    m_mascot = new ConnectionZumo(QStringLiteral("disconnected"), mascotSize);
    m_status =
        new CardText(QString(), tokens::font(24, QFont::ExtraBold, -0.3), ink(), Qt::AlignHCenter);
    m_status->setObjectName(QStringLiteral("statusText"));
    QFont subtitleFont = tokens::font(13);
    subtitleFont.setStyleHint(QFont::SansSerif);
    // The duration changes it every second: a text that keeps its size is only painted again.
    m_subtitle = new CardText(QString(), subtitleFont, muted(), Qt::AlignHCenter | Qt::AlignTop);
    m_subtitle->setObjectName(QStringLiteral("statusSubtitle"));
    m_subtitle->setWraps(true);
    // Caps the subtitle at two lines: a line spacing of 15.6 gives 31.2, rounded up to 32, plus 2,
    // so 34 pixels.
    m_subtitle->setMaximumHeight(int(std::ceil(QFontMetricsF(subtitleFont).lineSpacing() * 2)) + 2);
    // Over the card's flat fill: its change every second repaints it alone.
    if (auto* panel = qobject_cast<GlassPanel*>(surface());
        panel && panel->decoration().fill.style() == Qt::SolidPattern) {
        glass::paintOwnBackdrop(m_subtitle, panel->decoration().fill.color());
    }

    respace();
}

void ConnectCard::respace() {
    // Fixed gaps, or, with a minimum height, stretches that share what is left evenly.
    while (QLayoutItem* item = m_column->takeAt(0)) delete item;  // the widgets stay children
    QList<QWidget*> order;
    order << m_mascot << m_status << m_subtitle << m_button;
    for (QWidget* w : std::as_const(m_choices)) order << w;
    const bool spread = m_minHeight > 0;
    // The card is padded by 22 above and 22 below the column, hence 44: a minimum of 400 leaves
    // 356 for the column.
    child()->setMinimumHeight(spread ? int(m_minHeight) - 44 : 0);
    // The gaps after the mascot, the status and the subtitle; each later one is 14. Two choices
    // give 10, 4, 16, 14, 14.
    const int gaps[] = {10, 4, 16};
    for (int i = 0; i < order.size(); ++i) {
        if (i > 0) {
            const int gap = i - 1 < 3 ? gaps[i - 1] : 14;
            m_column->addSpacing(gap);
            if (spread) m_column->addStretch(1);
        }
        m_column->addWidget(order[i], 0, i == 0 ? Qt::AlignHCenter : Qt::Alignment());
    }
}

void ConnectCard::setStatus(const QString& statusText, const QString& statusWord,
                            const QString& subtitle) {
    if (statusText != m_status->text()) {
        m_status->setText(statusText);
        // Sent after the text is set, so that a screen reader asking back gets the new name.
        QAccessibleEvent event(m_status, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    if (subtitle != m_subtitle->text()) m_subtitle->setText(subtitle);
    // m_word starts empty although the mascot starts as disconnected, so the first non-empty word
    // is passed on even if it is the same.
    if (statusWord != m_word) {
        m_word = statusWord;
        m_mascot->setStatus(statusWord);
    }
}

void ConnectCard::setMascotSize(qreal size) {
    if (std::abs(size - m_mascotSize) < 0.5) return;
    m_mascotSize = size;
    // The mascot draws at the size it was made with.
    auto* fresh =
        new ConnectionZumo(m_word.isEmpty() ? QStringLiteral("disconnected") : m_word, size);
    // replaceWidget() hands back the old layout item and leaves the old widget alive, so both are
    // deleted here.
    delete m_column->replaceWidget(m_mascot, fresh);
    delete m_mascot;
    m_mascot = fresh;
}

void ConnectCard::setMinHeight(qreal minHeight) {
    if (std::abs(minHeight - m_minHeight) < 0.5) return;
    // Going from 0 to 400 needs the stretches added; going from 400 to 440 changes only the
    // column's minimum, to 396.
    const bool spreadChanged = (minHeight > 0) != (m_minHeight > 0);
    m_minHeight = minHeight;
    if (spreadChanged) {
        respace();
    } else {
        child()->setMinimumHeight(minHeight > 0 ? int(minHeight) - 44 : 0);
    }
}
