/*
 * Shows a latency as a coloured pill or as bare text, and puts a latency into words. The badge
 * keeps the raw delay and testing flag, and applyLook turns them into the text and colour that
 * sizeHint and paintEvent read, so a change of state or language has to go through it. An empty
 * text gives a zero size and no painting.
 */
#include "app/home/delay_badge.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "app/home/home_layout.h"
#include "app/home/home_widgets.h"
#include "app/l10n/loc.h"
#include "app/ui/relabel.h"
#include "app/ui/tokens.h"

namespace home_widgets {

// A running test wins over a stored delay. Missing or negative is none, 0 to 199 low, 200 to 499
// mid and 500 upwards high.
QString delayWord(std::optional<int> delay, bool testing) {
    const AppLoc& t = loc::L();
    if (testing) return t.homeTesting();
    if (!delay || *delay < 0) return t.homeDelayNone();
    if (*delay < 200) return t.homeDelayLow();
    if (*delay > 499) return t.homeDelayHigh();
    return t.homeDelayMid();
}

}  // namespace home_widgets

namespace {

constexpr int kPadX = 8;
constexpr int kPadY = 3;

}  // namespace

DelayBadge::DelayBadge(std::optional<int> delay, bool testing, bool plain, QWidget* parent)
    : QWidget(parent), m_delay(delay), m_testing(testing), m_plain(plain) {
    setFont(tokens::font(plain ? 13 : 11.5, plain ? QFont::Bold : QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    applyLook();
    // Its words ("Timeout", "Testing…") are the language's.
    relabel::onChange(this, [this] { applyLook(); });
}

void DelayBadge::setDelay(std::optional<int> delay, bool testing) {
    if (delay == m_delay && testing == m_testing) return;
    m_delay = delay;
    m_testing = testing;
    applyLook();
}

void DelayBadge::applyLook() {
    const home_layout::DelayLook look = home_layout::delayLook(m_delay, m_testing);
    m_text = look.text;
    m_tone = home_layout::toneColor(look.tone);
    setAccessibleName(m_text);
    // The size policy is Fixed, so the layout makes room for a longer text only after this call.
    updateGeometry();
    update();
}

QSize DelayBadge::sizeHint() const {
    if (m_text.isEmpty()) return {0, 0};
    const QFontMetricsF metrics(font());
    // Rounded up so the last letter is not cut: 30.2 becomes 31, and the pill is then 47 wide.
    const int w = int(std::ceil(metrics.horizontalAdvance(m_text)));
    const int h = int(std::ceil(metrics.height()));
    if (m_plain) return {w, h};
    return {w + 2 * kPadX, h + 2 * kPadY};
}

void DelayBadge::paintEvent(QPaintEvent*) {
    if (m_text.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_plain) {
        QColor fill = m_tone;
        fill.setAlphaF(0.15);
        QPainterPath pill;
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        pill.addRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.fillPath(pill, fill);
    }
    painter.setPen(m_tone);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}
