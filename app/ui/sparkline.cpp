#include "app/ui/sparkline.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

Sparkline::Sparkline(QList<int64_t> samples, QColor color, QWidget* parent)
    : QWidget(parent), m_samples(std::move(samples)), m_color(std::move(color)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumHeight(26);
}

namespace {

// Lists that draw the same line: fewer than two samples draw nothing, and a flat list is a line
// along the bottom (all zero) or along the top, however many samples it has.
bool drawsTheSame(const QList<int64_t>& a, const QList<int64_t>& b) {
    if (a == b) return true;
    if (a.size() < 2 || b.size() < 2) return a.size() < 2 && b.size() < 2;
    const auto flat = [](const QList<int64_t>& list) {
        return std::all_of(list.begin(), list.end(), [&](int64_t v) { return v == list.front(); });
    };
    return flat(a) && flat(b) && (a.front() > 0) == (b.front() > 0);
}

}  // namespace

void Sparkline::setSamples(const QList<int64_t>& samples) {
    // The history moves on every second; an idle one draws the same line each time.
    const bool same = drawsTheSame(samples, m_samples);
    m_samples = samples;
    if (!same) update();
}

void Sparkline::paintEvent(QPaintEvent*) {
    const qsizetype n = m_samples.size();
    if (n < 2 || width() <= 0 || height() <= 0) return;
    int64_t top = *std::max_element(m_samples.begin(), m_samples.end());
    if (top <= 0) top = 1;
    const qreal w = width();
    const qreal h = height();
    QPainterPath line;
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF p(w / qreal(n - 1) * qreal(i), h - qreal(m_samples[i]) / qreal(top) * h);
        if (i == 0) {
            line.moveTo(p);
        } else {
            line.lineTo(p);
        }
    }
    QPainterPath area = line;
    area.lineTo(w, h);
    area.lineTo(0, h);
    area.closeSubpath();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_color;
    fill.setAlphaF(0.10);
    painter.fillPath(area, fill);
    QColor stroke = m_color;
    stroke.setAlphaF(0.75);
    painter.setPen(QPen(stroke, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(line);
}
