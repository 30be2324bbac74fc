/*
 * A pill-shaped button that starts an update and shows a turning ring while one runs. The setters
 * store their flags and call sync, which brings text, tip, enabled state, cursor, animation and
 * size into line with them, so a new flag should go through sync too. paintEvent then draws from
 * the same flags and the animation's current value. Clicks and keys both end in m_onTap, and only
 * while the chip is active.
 */
#include "app/home/cards/update_sub_chip.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "app/home/cards/card_parts.h"
#include "app/home/home_layout.h"
#include "app/home/home_widgets.h"
#include "app/l10n/loc.h"
#include "app/ui/icons.h"
#include "app/ui/plain_label.h"
#include "app/ui/relabel.h"
#include "app/ui/tokens.h"

using namespace card_parts;

UpdateSubChip::UpdateSubChip(bool updating, bool enabled, std::function<void()> onTap,
                             bool iconOnly, qreal height, QWidget* parent)
    : QAbstractButton(parent),
      m_updating(updating),
      m_enabled(enabled),
      m_iconOnly(iconOnly),
      m_height(height),
      m_onTap(std::move(onTap)),
      m_spin(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("updateSubChip"));
    setFont(labelFont());
    // Maximum lets a layout squeeze the chip from its size hint down to the icon-only minimum, but
    // not stretch it.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(1.0);
    m_spin->setDuration(900);
    // Loops until stopped, one turn of the ring each 900 ms; it has to be set up before sync,
    // which may start it at once.
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
    sync();
    // The label's width can change with its text, so the whole sync runs again, not just setText.
    relabel::onChange(this, [this] { sync(); });
}

QFont UpdateSubChip::labelFont() {
    return tokens::font(12.5, QFont::DemiBold);
}

QString UpdateSubChip::label() const {
    return m_updating ? loc::L().homeUpdatingSub() : loc::L().homeUpdateSub();
}

// Measures the label of the state asked for rather than the current one, so a row can plan its
// space without a chip in that state.
qreal UpdateSubChip::fullWidth(bool updating, const QWidget* context) {
    const QString text = updating ? loc::L().homeUpdatingSub() : loc::L().homeUpdateSub();
    return home_layout::chipFullWidth(home_widgets::measureTextWidth(context, text, labelFont()));
}

void UpdateSubChip::setState(bool updating, bool enabled) {
    if (updating == m_updating && enabled == m_enabled) return;
    m_updating = updating;
    m_enabled = enabled;
    sync();
}

void UpdateSubChip::setIconOnly(bool iconOnly) {
    if (iconOnly == m_iconOnly) return;
    m_iconOnly = iconOnly;
    sync();
}

void UpdateSubChip::sync() {
    setText(label());
    setAccessibleName(label());
    // The tip stands in for the missing label; with the label shown it is cleared.
    glass::setPlainTip(this, m_iconOnly ? label() : QString());
    setEnabled(active());
    setCursor(active() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // A sync in the middle of an update leaves a running ring alone, so it does not jump back to
    // its start.
    if (m_updating && m_spin->state() != QAbstractAnimation::Running) m_spin->start();
    if (!m_updating) m_spin->stop();
    // Makes the parent layout ask for the size hint again, since the label or the icon-only mode
    // may have changed it.
    updateGeometry();
    update();
}

QSize UpdateSubChip::sizeHint() const {
    const int h = int(std::ceil(m_height));
    if (m_iconOnly) return {h, h};
    const qreal labelWidth = std::min(home_widgets::measureTextWidth(this, label(), labelFont()),
                                      home_layout::kChipLabelMax);
    // The 30 is what paintEvent puts around the text: 9 before the icon, 14 for it, a gap of 4 and
    // 3 at the end. A label 80.2 px wide gives 110.2, rounded up to 111.
    return {int(std::ceil(labelWidth + 30)), h};
}

QSize UpdateSubChip::minimumSizeHint() const {
    const int h = int(std::ceil(m_height));
    return {h, h};
}

void UpdateSubChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = active() ? accent() : muted();
    QColor tint = colour;
    tint.setAlphaF(0.1);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    const qreal icon = 14;
    // Icon and label as one group, centred when the chip is wider than they need (a full-width
    // button), else from the start.
    const QString shown = fontMetrics().elidedText(label(), Qt::ElideRight,
                                                   std::max(0, int(width() - 9 - icon - 4 - 3)));
    const qreal group = icon + 4 + QFontMetricsF(labelFont()).horizontalAdvance(shown);
    // At 200 px wide, an 80 px label makes a group of 14 + 4 + 80 = 98, which starts at 51. At 111
    // px the centred start would be about 6, so the 9 px minimum holds.
    const qreal x = m_iconOnly ? (width() - icon) / 2 : std::max<qreal>(9, (width() - group) / 2);
    const QRectF iconBox(x, (height() - icon) / 2, icon, icon);
    if (m_updating) {
        painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise when positive, so the
        // minus turns the ring clockwise: a value of 0.25 gives -1440, a quarter turn. The arc
        // spans 270 degrees and leaves a gap that makes the turning visible.
        const int start = int(-m_spin->currentValue().toReal() * 360 * 16);
        painter.drawArc(iconBox.adjusted(1, 1, -1, -1), start, 270 * 16);
    } else {
        icons::paint(painter, icons::Glyph::replay, colour, iconBox);
    }
    if (m_iconOnly) return;
    painter.setPen(colour);
    painter.setFont(labelFont());
    const QRectF textBox(x + icon + 4, 0, width() - x - icon - 4 - 3, height());
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, shown);
}

void UpdateSubChip::mouseReleaseEvent(QMouseEvent* event) {
    QAbstractButton::mouseReleaseEvent(event);
    // The base class handles the release first; a release outside the chip is not a tap.
    if (active() && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
}

void UpdateSubChip::keyPressEvent(QKeyEvent* event) {
    // Handled keys return before the base class, so Space does not also start the button's own
    // press and click.
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
         event->key() == Qt::Key_Enter) &&
        active() && m_onTap) {
        m_onTap();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}
