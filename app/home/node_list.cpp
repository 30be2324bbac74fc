/*
 * Draws a long list of lines with a small pool of tiles, and holds two helpers: a per-list cache
 * of tags and region codes, and a rounded button that can show a turning ring. The list keeps only
 * a count and a callback. New lines, a resize and a scroll all end in arrange(), which works out
 * the rows in view from the scroll bar, grows the pool if needed, binds tiles to rows and places
 * them. The cache answers by row index and must be synced with the node list before it is asked.
 */
#include "app/home/node_list.h"

#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "app/home/cards/node_tile.h"
#include "app/kernel/kernel_config.h"
#include "app/nodes/region_table.h"
#include "app/ui/tokens.h"

NodeList::NodeList(int endGap, QWidget* parent) : QAbstractScrollArea(parent), m_endGap(endGap) {
    setObjectName(QStringLiteral("nodeList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QStringLiteral("QAbstractScrollArea { background: transparent; }"));
    viewport()->setAutoFillBackground(false);
    // Every tile is as tall as the first: the lines are told apart by their position alone.
    NodeTile probe(QStringLiteral("—"), std::nullopt, true, 100, false, {});
    m_tileHeight = probe.sizeHint().height();
}

void NodeList::setLines(int count, LineAt lineAt, int selected, bool testing,
                        std::function<void(int)> onTap) {
    m_count = std::max(0, count);
    // The callback is kept and called again as rows scroll into view, so what it captures must
    // stay valid until the next setLines.
    m_lineAt = std::move(lineAt);
    m_selected = selected;
    m_testing = testing;
    m_onTap = std::move(onTap);
    // Marking every tile as unbound makes arrange() bind them all again; otherwise a row that
    // stays in view would keep its old name, delay and selection.
    std::fill(m_shown.begin(), m_shown.end(), -1);
    arrange();
    updateGeometry();
}

NodeTile* NodeList::tileFor(int index) const {
    // Spare tiles are marked -1, so without the check on index a lookup of -1 would return one of
    // them.
    const int at = int(m_shown.indexOf(index));
    return at >= 0 && index >= 0 ? m_tiles.at(at) : nullptr;
}

void NodeList::scrollTo(int index) {
    // An index outside the list goes to the nearest end, and the bar's range then caps the value,
    // so the last rows may stop below the top edge.
    verticalScrollBar()->setValue(std::clamp(index, 0, std::max(0, m_count - 1)) * pitch());
}

QSize NodeList::sizeHint() const {
    // No gap follows the last tile; m_endGap takes its place.
    const int content = m_count > 0 ? m_count * pitch() - kGap + m_endGap : 0;
    return {320, content};
}

void NodeList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    arrange();
}

void NodeList::scrollContentsBy(int, int) {
    arrange();
}

void NodeList::bind(NodeTile* tile, int index) {
    const NodeLine line = m_lineAt ? m_lineAt(index) : NodeLine{};
    std::function<void()> tap;
    if (m_onTap) {
        // The tap carries its own copy of the callback and the row number, so it does not read
        // m_onTap later.
        tap = [onTap = m_onTap, index] { onTap(index); };
    }
    tile->setLine(line.name, line.regionCode, index == m_selected, line.delay, m_testing,
                  std::move(tap));
    tile->setObjectName(QStringLiteral("nodeTile:%1").arg(index));
}

void NodeList::arrange() {
    const int view = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    const int content = m_count > 0 ? m_count * pitch() - kGap + m_endGap : 0;
    bar->setRange(0, std::max(0, content - view));
    bar->setPageStep(view);
    bar->setSingleStep(pitch() / 2);

    // Read only after setRange, which pulls the value back when the content has become shorter.
    const int top = bar->value();
    const int first = m_count > 0 ? std::min(m_count - 1, top / pitch()) : 0;
    // With a pitch of 60, top 90 and view 200, first is 1 and last is 289 / 60 = 4. The -1 leaves
    // out a row that starts exactly at the bottom edge. An empty list gives 0 and -1, so no tile
    // is needed.
    const int last =
        m_count > 0 ? std::min(m_count - 1, (top + std::max(view, 1) - 1) / pitch()) : -1;
    const int needed = std::max(0, last - first + 1);
    // The pool grows but never shrinks here. m_tiles and m_shown are parallel, so both get an
    // entry, and -1 sends the new tile to the free list below.
    while (m_tiles.size() < needed) {
        auto* tile =
            new NodeTile(QString(), std::nullopt, false, std::nullopt, false, {}, viewport());
        m_tiles.append(tile);
        m_shown.append(-1);
    }
    // A tile keeps its line while that line stays in view, so scrolling rebinds only the
    // tiles that crossed the edge; a new set of lines rebinds them all.
    QList<int> wanted;
    for (int i = first; i <= last; ++i) wanted.append(i);
    QList<int> free;
    for (int t = 0; t < m_tiles.size(); ++t) {
        if (m_shown[t] >= first && m_shown[t] <= last) {
            wanted.removeOne(m_shown[t]);
        } else {
            free.append(t);
        }
    }
    // Going from rows 1-4 to 2-5 frees the tile of row 1, which is then bound to row 5. The pool
    // holds at least as many tiles as there are rows in view, so no wanted row is left over.
    for (int t : free) {
        if (wanted.isEmpty()) {
            m_shown[t] = -1;
            m_tiles[t]->hide();
            continue;
        }
        const int index = wanted.takeFirst();
        m_shown[t] = index;
        bind(m_tiles[t], index);
    }
    const int width = viewport()->width();
    for (int t = 0; t < m_tiles.size(); ++t) {
        if (m_shown[t] < 0) continue;
        // A row partly above the view gets a negative y: row 1 at pitch 60 and top 90 sits at -30.
        m_tiles[t]->setGeometry(0, m_shown[t] * pitch() - top, width, m_tileHeight);
        m_tiles[t]->show();
    }
}

// ---- LineLookup

void LineLookup::sync(const QList<ProxyNode>& nodes) {
    if (nodes.constData() == m_data && nodes.size() == m_size) return;
    m_data = nodes.constData();
    m_size = nodes.size();
    m_tags = KernelConfig::tagsFor(nodes);
    m_codes = node_regions::nodeRegionCodes(nodes);
}

// Delays are keyed by tag, so the index goes through m_tags first. A bad index and a tag without a
// delay both give nullopt.
std::optional<int> LineLookup::delayOf(int index, const QHash<QString, int>& delays) const {
    if (index < 0 || index >= m_tags.size()) return std::nullopt;
    auto found = delays.constFind(m_tags[index]);
    if (found == delays.constEnd()) return std::nullopt;
    return found.value();
}

std::optional<QString> LineLookup::codeOf(int index) const {
    if (index < 0 || index >= m_codes.size()) return std::nullopt;
    return m_codes[index];
}

// ---- OutlinePill

OutlinePill::OutlinePill(const QString& label, std::optional<icons::Glyph> icon, int height,
                         int padding, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_height(height), m_padding(padding) {
    setText(label);
    setFont(tokens::font(13.5, QFont::DemiBold));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_spin = new QVariantAnimation(this);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(900);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_turn = value.toReal();
        update();
    });
}

void OutlinePill::setState(const QString& label, bool busy, bool enabled) {
    if (label != text()) {
        setText(label);
        updateGeometry();
    }
    // Set before the early return, so a change of enabled alone still takes effect.
    setEnabled(enabled);
    if (busy == m_busy) return;
    m_busy = busy;
    if (busy) {
        m_spin->start();
    } else {
        m_spin->stop();
    }
    updateGeometry();
    update();
}

QSize OutlinePill::sizeHint() const {
    const bool mark = m_icon || m_busy;
    // The mark takes 14 px plus a gap of 6, the same sum paintEvent uses. An 80 px label with
    // padding 16 gives 80 + 32 + 20 = 132. The ring replaces the icon, so a pill with an icon
    // keeps its width when it turns busy.
    const int w = fontMetrics().horizontalAdvance(text()) + 2 * m_padding + (mark ? 14 + 6 : 0);
    return {w, m_height};
}

void OutlinePill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.5);
    // The half-pixel inset keeps the 1 px outline inside the widget and on whole pixels.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal r = box.height() / 2;
    p.setPen(QPen(tokens::color(tokens::kOutline), 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(box, r, r);
    if (isEnabled() && (underMouse() || isDown())) {
        QColor wash = tokens::color(tokens::kBrandBlue);
        wash.setAlphaF(isDown() ? 0.12f : 0.06f);
        p.setBrush(wash);
        p.drawRoundedRect(box, r, r);
    }
    if (hasFocus()) {
        QColor ring = tokens::color(tokens::kBrandBlue);
        ring.setAlphaF(0.35f);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ring, 2));
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), r - 1, r - 1);
    }
    const QColor ink = tokens::color(tokens::kInk);
    const QColor accent = tokens::color(tokens::kBrandBlue);
    const bool mark = m_icon || m_busy;
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const int block = textWidth + (mark ? 14 + 6 : 0);
    // The mark and label are centred as one block, but never start left of the padding. At width
    // 100 with a block of 100 and padding 16, x is 16, then 36 after the mark, which leaves 100 -
    // 36 - 8 = 56 px before the label is elided.
    qreal x = std::max<qreal>(m_padding, (width() - block) / 2.0);
    if (m_busy) {
        // The 14 px progress ring: a quarter gap turning.
        const QRectF ring(x + 1.5, height() / 2.0 - 5.5, 11, 11);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(accent, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, counterclockwise, so the minus sign turns the
        // ring clockwise.
        p.drawArc(ring, int(-m_turn * 16), 270 * 16);
    } else if (m_icon) {
        icons::paint(p, *m_icon, accent, QRectF(x, height() / 2.0 - 7, 14, 14));
    }
    if (mark) x += 14 + 6;
    p.setPen(ink);
    p.setFont(font());
    const int room = std::max(0, int(width() - x - m_padding / 2));
    p.drawText(QRectF(x, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(text(), Qt::ElideRight, room));
}

void OutlinePill::keyPressEvent(QKeyEvent* event) {
    // animateClick shows the pressed look before it clicks. The event stays accepted, so the key
    // does not go on to the parent widget.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}
