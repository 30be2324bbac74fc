/*
 * Draws one line as a rounded tile and runs its action on a click or key press. The constructor
 * builds the child widgets once and setLine then points them at a line, so a list can reuse a
 * tile. setLine touches the font, the marks, the cursor and the fading only when the selected or
 * tappable state flips, which spares repeated refreshes that work. Holding an action is what makes
 * a tile focusable; without one it is faded.
 */
#include "app/home/cards/node_tile.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/home/cards/card_parts.h"
#include "app/home/cards/region_badge.h"
#include "app/home/delay_badge.h"
#include "app/l10n/loc.h"
#include "app/nodes/region_table.h"
#include "app/ui/card_text.h"
#include "app/ui/glyph_icon.h"
#include "app/ui/tokens.h"

using namespace card_parts;

NodeTile::NodeTile(const QString& name, const std::optional<QString>& regionCode, bool selected,
                   std::optional<int> delay, bool testing, std::function<void()> onTap,
                   QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("nodeTile"));
    auto* layout = row(12);
    setLayout(layout);
    layout->setContentsMargins(12, 10, 12, 10);
    m_region = new RegionBadge(name, regionCode, tokens::color(tokens::kSoftTint), 12, muted());
    layout->addWidget(m_region);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    m_name = new CardText(QString(), tokens::font(14, QFont::Medium), ink());
    names->addWidget(m_name);
    m_current = new CardText(loc::L().homeNodeCurrent(), tokens::font(11.5), accent());
    names->addWidget(m_current);
    layout->addLayout(names, 1);
    m_badge = new DelayBadge(delay, testing);
    layout->addWidget(m_badge);
    m_check = new GlyphIcon(icons::Glyph::check, accent(), 18);
    layout->addWidget(m_check);
    m_selected = !selected;  // so that the first call sets every part
    // No action is held yet, so this call settles the cursor and focus policy whichever way onTap
    // goes.
    setLine(name, regionCode, selected, delay, testing, std::move(onTap));
}

void NodeTile::setLine(const QString& name, const std::optional<QString>& regionCode, bool selected,
                       std::optional<int> delay, bool testing, std::function<void()> onTap) {
    const QString bare = region_table::nameWithoutFlag(name);
    const QString shown = bare.isEmpty() ? name : bare;
    m_region->setLine(name, regionCode);
    m_name->setText(shown);
    if (selected != m_selected) {
        m_selected = selected;
        m_name->setFont(tokens::font(14, selected ? QFont::Bold : QFont::Medium));
        m_current->setVisible(selected);
        m_check->setVisible(selected);
        // The background and border follow m_selected in paintEvent, so the tile itself has to be
        // redrawn along with its labels.
        update();
    }
    m_badge->setDelay(delay, testing);
    setAccessibleName(shown);
    // Read before the new action replaces the old one, because the branches below act on the
    // change.
    const bool wasTappable = bool(m_onTap);
    m_onTap = std::move(onTap);
    // A tile that had an action and gets another takes neither branch; one that was faded and
    // stays without an action also keeps its effect as it is.
    if (m_onTap && (!wasTappable || m_faded)) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setGraphicsEffect(nullptr);
        // Qt deletes the old effect when null is set, so the pointer must be cleared too, or the
        // tile would not fade again later.
        m_faded = nullptr;
    } else if (!m_onTap && !m_faded) {
        unsetCursor();
        setFocusPolicy(Qt::NoFocus);
        m_faded = new QGraphicsOpacityEffect(this);
        m_faded->setOpacity(0.5);
        setGraphicsEffect(m_faded);
    }
}

QString NodeTile::name() const {
    return m_name->text();
}

void NodeTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // An outline is centred on its path: half a pixel in, a 1 px line on a 300 px wide tile runs
    // along 0.5 and 299.5 and is not cut off.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = Qt::white;
    QColor border = tokens::color(tokens::kOutline);
    if (m_selected) {
        fill = tokens::color(tokens::kSelectedTint);
        border = accent();
    }
    painter.setPen(QPen(border, m_selected ? 1.5 : 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 14, 14);
}

void NodeTile::mouseReleaseEvent(QMouseEvent* event) {
    // A copy: the tap may hand this tile another line, and its action with it.
    if (m_onTap && rect().contains(event->position().toPoint())) {
        const std::function<void()> tap = m_onTap;
        tap();
    }
}

void NodeTile::keyPressEvent(QKeyEvent* event) {
    if (m_onTap && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
                    event->key() == Qt::Key_Enter)) {
        // Copied as in mouseReleaseEvent, since setLine may replace m_onTap while the action is
        // still running.
        const std::function<void()> tap = m_onTap;
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}
