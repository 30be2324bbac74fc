/*
 * Paints a fixed-size square icon widget from one of two sources: a glyph of the shared icon set,
 * or an extra shape stroked here with QPainter. At paint time m_extra decides: a value other than
 * none hides m_glyph. So setGlyph has to clear the extra, while setExtra leaves the glyph in place
 * for a later return to none. The setters schedule a repaint and skip it when nothing would
 * change.
 */
#include "app/ui/glyph_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace {

void paintExtra(QPainter& painter, GlyphIcon::Extra extra, const QColor& color, const QRectF& box) {
    // One unit is a 24th of the box's width and serves both axes, so the box is taken to be
    // square. At 48 pixels wide u is 2, and at(12, 4) lies 24 right and 8 down from the box's
    // corner.
    const qreal u = box.width() / 24;
    auto at = [&](qreal x, qreal y) { return QPointF(box.x() + x * u, box.y() + y * u); };
    QPen pen(color, 2 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (extra) {
        case GlyphIcon::Extra::arrowDown:
            painter.drawLine(at(12, 4), at(12, 19));
            painter.drawPolyline(QPolygonF{at(6, 13), at(12, 19), at(18, 13)});
            break;
        case GlyphIcon::Extra::arrowUp:
            painter.drawLine(at(12, 20), at(12, 5));
            painter.drawPolyline(QPolygonF{at(6, 11), at(12, 5), at(18, 11)});
            break;
        case GlyphIcon::Extra::signal:
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            for (int i = 0; i < 4; ++i) {
                // Heights run 5, 9.5, 14 and 18.5 units. Starting each bar at 21 - h puts all four
                // on one baseline, with left edges at 3, 8, 13 and 18.
                const qreal h = 5 + i * 4.5;
                painter.drawRoundedRect(QRectF(at(3 + i * 5, 21 - h), QSizeF(3.2 * u, h * u)), u,
                                        u);
            }
            break;
        case GlyphIcon::Extra::warning: {
            QPainterPath triangle;
            triangle.moveTo(at(12, 3));
            triangle.lineTo(at(22, 20.5));
            triangle.lineTo(at(2, 20.5));
            triangle.closeSubpath();
            painter.drawPath(triangle);
            painter.drawLine(at(12, 9.5), at(12, 14));
            // The round cap turns this single point into a dot as wide as the pen, 2 units.
            painter.drawPoint(at(12, 17.2));
            break;
        }
        case GlyphIcon::Extra::network:
            painter.drawRoundedRect(QRectF(at(9, 2.5), QSizeF(6 * u, 5 * u)), u, u);
            painter.drawRoundedRect(QRectF(at(2.5, 16.5), QSizeF(6 * u, 5 * u)), u, u);
            painter.drawRoundedRect(QRectF(at(15.5, 16.5), QSizeF(6 * u, 5 * u)), u, u);
            painter.drawPolyline(QPolygonF{at(12, 7.5), at(12, 12), at(5.5, 12), at(5.5, 16.5)});
            painter.drawPolyline(QPolygonF{at(12, 12), at(18.5, 12), at(18.5, 16.5)});
            break;
        case GlyphIcon::Extra::none:
            break;
    }
}

}  // namespace

GlyphIcon::GlyphIcon(icons::Glyph glyph, QColor color, int size, QWidget* parent)
    : QWidget(parent), m_glyph(glyph), m_color(std::move(color)) {
    setFixedSize(size, size);
}

GlyphIcon::GlyphIcon(Extra extra, QColor color, int size, QWidget* parent)
    : QWidget(parent), m_extra(extra), m_color(std::move(color)) {
    setFixedSize(size, size);
}

void GlyphIcon::setColor(const QColor& color) {
    if (color == m_color) return;
    m_color = color;
    update();
}

void GlyphIcon::setGlyph(icons::Glyph glyph) {
    // The same glyph still counts as a change while an extra is hiding it.
    if (glyph == m_glyph && m_extra == Extra::none) return;
    m_glyph = glyph;
    m_extra = Extra::none;
    update();
}

void GlyphIcon::setExtra(Extra extra) {
    if (extra == m_extra) return;
    m_extra = extra;
    update();
}

void GlyphIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_extra != Extra::none) {
        paintExtra(painter, m_extra, m_color, QRectF(rect()));
    } else {
        icons::paint(painter, m_glyph, m_color, QRectF(rect()));
    }
}
