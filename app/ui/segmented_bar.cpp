/*
 * Draws a row of equal segments with a white pill that slides to the selected one. The bar paints
 * the track and the pill, and its child buttons paint icon and label on top. A click goes to the
 * owner's callback, and only setSelected changes the choice, the checked buttons and the pill's
 * target. Height depends on width: heightForWidth asks each button how many lines its label needs,
 * using the same wrapping code that painting uses.
 */
#include "app/ui/segmented_bar.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "app/l10n/loc.h"
#include "app/ui/glass_decor.h"
#include "app/ui/relabel.h"
#include "app/ui/tokens.h"

namespace {

constexpr int kInset = 4;  // between the track and the raised pill
constexpr int kIcon = 16;
constexpr int kOneLineHeight = 40;
constexpr qreal kTrackRadius = 12;

QFont labelFont(bool selected) {
    return tokens::font(13, selected ? QFont::Bold : QFont::Medium);
}

// The label broken into at most `maxLines` lines of `width`, the last one elided.
QStringList wrapLabel(const QString& text, const QFont& font, qreal width, int maxLines) {
    QStringList lines;
    const QFontMetricsF metrics(font);
    // A single line needs no layout, only eliding.
    if (maxLines <= 1) {
        lines << metrics.elidedText(text, Qt::ElideRight, width);
        return lines;
    }
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // The last allowed line takes all the remaining text, not just what the layout would put
        // there, so the ellipsis shows that words were cut. With two lines, the first is a normal
        // wrapped line and the second is the elided rest.
        if (lines.size() == maxLines - 1) {
            lines << metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

class SegmentButton : public QAbstractButton {
  public:
    SegmentButton(const Segment& segment, int maxLines, QWidget* parent)
        : QAbstractButton(parent), m_icon(segment.icon), m_maxLines(maxLines) {
        // The callback also runs at once, so the button has its text before the bar first measures
        // it.
        relabel::follow(this, [this, segment] {
            setText(segment.labelText());
            setAccessibleName(text());
            // A wrapping bar may want another height for the new words.
            if (parentWidget()) parentWidget()->updateGeometry();
        });
        setCheckable(true);
        // An auto-exclusive group refuses to uncheck its checked button, but the bar must be able
        // to clear them all when the value matches no segment.
        setAutoExclusive(false);
        setCursor(Qt::PointingHandCursor);
        // A click does not take the focus, so the ring drawn in paintEvent does not appear just
        // from using the mouse.
        setFocusPolicy(Qt::TabFocus);
    }

    // Measured in the bold face whether or not the button is selected, so the bar's height does
    // not change with the choice. The 12 is the margin of 6 on each side that paintEvent leaves.
    int linesFor(int width) const {
        if (m_maxLines <= 1) return besideLines(width).size();
        return int(
            wrapLabel(text(), labelFont(true), std::max<qreal>(width - 12, 10), m_maxLines).size());
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool on = isChecked();
        const QColor colour =
            on ? tokens::color(tokens::kBrandBlue) : tokens::color(tokens::kMuted);
        const QFont font = labelFont(on);
        painter.setFont(font);
        painter.setPen(colour);
        const QFontMetricsF metrics(font);
        if (m_maxLines <= 1) {
            // Beside the icon; a label too long for one line takes a second rather than
            // losing its end (the bar is made taller for it).
            const QStringList lines = besideLines(width());
            qreal widest = 0;
            for (const QString& line : lines)
                widest = std::max(widest, metrics.horizontalAdvance(line));
            const qreal total = kIcon + 6 + widest;
            // Icon, gap and the widest line are centred as one group, but never start closer than
            // 8 to the left edge.
            const qreal x = std::max<qreal>((width() - total) / 2, 8);
            icons::paint(painter, m_icon, colour,
                         QRectF(x, (height() - kIcon) / 2.0, kIcon, kIcon));
            qreal y = (height() - lines.size() * metrics.height()) / 2;
            for (const QString& line : lines) {
                painter.drawText(
                    QRectF(x + kIcon + 6, y, width() - x - kIcon - 6, metrics.height()),
                    Qt::AlignLeft | Qt::AlignVCenter, line);
                y += metrics.height();
            }
        } else {
            const QStringList lines = wrapLabel(text(), font, width() - 12, m_maxLines);
            // The icon stands above the label here. The block is centred by the lines really
            // drawn, which in the medium face can be fewer than the bold measure reserved.
            const qreal block = kIcon + 4 + lines.size() * metrics.height();
            qreal y = (height() - block) / 2;
            icons::paint(painter, m_icon, colour, QRectF((width() - kIcon) / 2.0, y, kIcon, kIcon));
            y += kIcon + 4;
            for (const QString& line : lines) {
                painter.drawText(QRectF(6, y, width() - 12, metrics.height()), Qt::AlignCenter,
                                 line);
                y += metrics.height();
            }
        }
        if (hasFocus()) {
            QColor ring = tokens::color(tokens::kBrandBlue);
            ring.setAlphaF(0.38);
            painter.setPen(QPen(ring, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kTrackRadius - 2,
                                    kTrackRadius - 2);
        }
    }

  private:
    // A one-line bar's label beside the icon: one line when it fits in the selected (bold) face,
    // else two.
    QStringList besideLines(int width) const {
        // Takes off the icon, the gap of 6 and a margin of 8 on each side: a button 120 wide
        // leaves 120 - 16 - 6 - 16 = 82. The floor of 10 keeps the width positive on a very narrow
        // button.
        const qreal room = std::max<qreal>(width - kIcon - 6 - 16, 10);
        if (QFontMetricsF(labelFont(true)).horizontalAdvance(text()) <= room) return {text()};
        return wrapLabel(text(), labelFont(true), room, 2);
    }

    icons::Glyph m_icon;
    int m_maxLines;
};

}  // namespace

QString Segment::labelText() const {
    // A segment without a label getter has an empty label.
    return label ? (loc::L().*label)() : QString();
}

SegmentedBar::SegmentedBar(std::vector<Segment> segments, const QString& selected,
                           std::function<void(const QString&)> onChange, int maxLabelLines,
                           QWidget* parent)
    : QWidget(parent),
      m_segments(std::move(segments)),
      m_selected(selected),
      m_onChange(std::move(onChange)),
      m_maxLines(std::max(1, maxLabelLines)),
      m_slide(new QVariantAnimation(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    for (const Segment& segment : m_segments) {
        auto* button = new SegmentButton(segment, m_maxLines, this);
        button->setObjectName(QStringLiteral("segment:") + segment.value);
        const QString value = segment.value;
        // The click has already toggled the button's own check mark, so setSelected must run even
        // when the choice stays the same. If the callback has called setSelected itself,
        // m_selected is already the new value here.
        connect(button, &QAbstractButton::clicked, this, [this, value] {
            if (m_onChange) m_onChange(value);
            // The owner decides; until it does the old choice stays marked.
            setSelected(m_selected);
        });
        m_buttons << button;
    }
    // Both ends get the same index, so the pill rests there without moving. An unknown value gives
    // -1, which is raised to 0 for the animation, while paintEvent leaves the pill out.
    const qreal at = std::max(0, selectedIndex());
    m_slide->setDuration(kAnimationMs);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    m_slide->setStartValue(at);
    m_slide->setEndValue(at);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // The value equals m_selected, so this only sets the check marks and starts no animation.
    setSelected(selected);
}

int SegmentedBar::selectedIndex() const {
    for (size_t i = 0; i < m_segments.size(); ++i) {
        if (m_segments[i].value == m_selected) return int(i);
    }
    return -1;
}

void SegmentedBar::setSelected(const QString& value) {
    const bool moved = value != m_selected;
    m_selected = value;
    const int index = selectedIndex();
    for (int i = 0; i < m_buttons.size(); ++i) m_buttons[i]->setChecked(i == index);
    if (moved && index >= 0) {
        // Read before the ends change, so a choice made in mid-slide carries on from where the
        // pill is: at 1.3 on the way to 2, choosing 0 slides from 1.3 back to 0.
        const qreal now = m_slide->currentValue().toReal();
        m_slide->stop();
        m_slide->setStartValue(now);
        m_slide->setEndValue(qreal(index));
        m_slide->start();
    }
    update();
}

QRectF SegmentedBar::slot(int index) const {
    // At least 1, so an empty bar does not divide by zero. With three segments in a width of 248
    // each gets (248 - 8) / 3 = 80, and slot 1 starts at 4 + 80 = 84.
    const int n = std::max<int>(1, int(m_segments.size()));
    const qreal w = (width() - 2.0 * kInset) / n;
    return {kInset + index * w, qreal(kInset), w, height() - 2.0 * kInset};
}

void SegmentedBar::placeButtons() {
    for (int i = 0; i < m_buttons.size(); ++i) m_buttons[i]->setGeometry(slot(i).toRect());
}

void SegmentedBar::resizeEvent(QResizeEvent*) {
    placeButtons();
}

int SegmentedBar::heightForWidth(int width) const {
    const int n = std::max<int>(1, int(m_segments.size()));
    const int each = (width - 2 * kInset) / n;
    int lines = 1;
    // The tallest label sets the height for the whole row. The cast holds because the constructor
    // puts only SegmentButtons in the list.
    for (QAbstractButton* button : m_buttons)
        lines = std::max(lines, static_cast<SegmentButton*>(button)->linesFor(each));
    const qreal line = QFontMetricsF(labelFont(true)).height();
    if (m_maxLines <= 1) return lines <= 1 ? kOneLineHeight : int(std::ceil(kOneLineHeight + line));
    // The fixed part is 8 + 10 + 16 + 4 = 38, so two lines of 16 give 70. Of that, paintEvent's
    // block takes 20 + 32 = 52, which leaves 5 above and below it inside the slot.
    return int(std::ceil(2 * kInset + 10 + kIcon + 4 + lines * line));
}

QSize SegmentedBar::sizeHint() const {
    return {240, heightForWidth(240)};
}

QSize SegmentedBar::minimumSizeHint() const {
    // One line, as a wrapping label's minimum: the height at the real width comes from
    // heightForWidth. The height at 120 px would make every box that holds the bar reserve room
    // for wrapped labels that do not wrap, and a dialog that measured its content by width would
    // come out short of it.
    return {120, heightForWidth(QWIDGETSIZE_MAX)};
}

void SegmentedBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    // The track's radius is the pill's 12 plus the inset of 4, so the two curves run parallel.
    track.addRoundedRect(QRectF(rect()), kTrackRadius + kInset, kTrackRadius + kInset);
    painter.fillPath(track, tokens::color(tokens::kSoftTint));
    if (selectedIndex() < 0) return;
    const qreal at = m_slide->currentValue().toReal();
    const QRectF first = slot(0);
    // The position may lie between two slots: with slots 80 wide, 1.5 puts the pill at 4 + 120 =
    // 124, halfway between slot 1 at 84 and slot 2 at 164.
    const QRectF pill(first.x() + at * first.width(), first.y(), first.width(), first.height());
    glass::Decoration deco;
    deco.fill = Qt::white;
    deco.radius = kTrackRadius;
    deco.shadows = {{QColor(37, 53, 71, 26), QPointF(0, 2), 8, 0}};
    glass::paintDecoration(painter, pill, deco);
}
