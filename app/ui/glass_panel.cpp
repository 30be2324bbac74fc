/*
 * Paints cards, and cards that act as one large button. GlassPanel holds a child in a layout and
 * paints only its box, while a ShadowCaster draws the shadow outside it. GlassTappable adds a wash
 * and a ripple between that box and the child. Its input handlers record hover and press and start
 * two animations, which write the ripple's growth and opacity and ask for a repaint; paintEvent
 * just reads that state.
 */
#include "app/ui/glass_panel.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

#include "app/ui/app_perf.h"

// ---- Surfaces ----

GlassPanel::GlassPanel(QWidget* child, glass::GlassPanelOptions options, QWidget* parent)
    : QWidget(parent), m_child(child), m_options(std::move(options)) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    // Without padding this sets zero margins, replacing the style's default ones, so the child
    // reaches the panel's edges.
    layout->setContentsMargins(m_options.padding.value_or(QMargins()));
    if (child) layout->addWidget(child);
    new glass::ShadowCaster(this, m_options.radius, glass::glassDeco().shadows);
}

// Worked out again for each paint, so the fill follows AppPerf::fill(). A gradient, when given,
// replaces that fill but not the border or radius.
glass::Decoration GlassPanel::decoration() const {
    glass::Decoration deco = glass::glassDeco();
    deco.radius = m_options.radius;
    deco.borderColor = m_options.borderColor;
    deco.fill = m_options.gradient ? QBrush(*m_options.gradient) : QBrush(AppPerf::fill());
    return deco;
}

void GlassPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    glass::paintBox(painter, QRectF(rect()), decoration());
}

namespace {

glass::GlassPanelOptions tappableOptions(std::optional<QMargins> padding) {
    glass::GlassPanelOptions options;
    options.padding = padding;
    // paintEvent of GlassTappable clips to its own constant of 22; the two must stay equal or the
    // ripple would not match the card's corners.
    options.radius = 22;
    return options;
}

}  // namespace

GlassTappable::GlassTappable(QWidget* child, std::function<void()> onTap,
                             std::optional<QMargins> padding, QWidget* parent)
    : GlassPanel(child, tappableOptions(padding), parent),
      m_onTap(std::move(onTap)),
      m_grow(new QVariantAnimation(this)),
      m_fade(new QVariantAnimation(this)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    m_grow->setStartValue(0.0);
    m_grow->setEndValue(1.0);
    m_grow->setDuration(280);
    m_grow->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_grow, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_rippleGrowth = v.toDouble();
        update();
    });
    // The fade ends at 0, the value at which paintEvent stops drawing the ripple.
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    m_fade->setDuration(220);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_rippleOpacity = v.toDouble();
        update();
    });
}

// The card comes first, then the wash and the ripple over it. Qt paints child widgets after their
// parent, so the content stays on top of both.
void GlassTappable::paintEvent(QPaintEvent* event) {
    GlassPanel::paintEvent(event);
    const qreal r = 22;
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), r, r);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(clip);
    painter.setPen(Qt::NoPen);
    QColor ink = tokens::color(tokens::kInk);
    // Focus alone gives no wash during a press, where the ripple is the feedback; hover keeps its
    // wash.
    if (m_hovered || (hasFocus() && !m_pressed)) {
        ink.setAlphaF(0.04f);
        painter.fillPath(clip, ink);
    }
    if (m_rippleOpacity > 0) {
        const QRectF box(rect());
        // The distance to the farthest corner is the radius that just covers the card. On a 300 by
        // 100 card pressed at (50, 50) it is about 255, so the ripple grows from about 76 to 255.
        const qreal reach = std::max({QLineF(m_rippleCenter, box.topLeft()).length(),
                                      QLineF(m_rippleCenter, box.topRight()).length(),
                                      QLineF(m_rippleCenter, box.bottomLeft()).length(),
                                      QLineF(m_rippleCenter, box.bottomRight()).length()});
        const qreal radius = reach * (0.3 + 0.7 * m_rippleGrowth);
        ink.setAlphaF(static_cast<float>(0.07 * m_rippleOpacity));
        painter.setBrush(ink);
        painter.drawEllipse(m_rippleCenter, radius, radius);
    }
}

void GlassTappable::startRipple(QPointF center) {
    // A fade still running from the last press would go on lowering the opacity that is set to 1
    // below.
    m_fade->stop();
    m_rippleCenter = center;
    m_rippleOpacity = 1;
    // Starting an animation that is already running does nothing, so it is stopped first to begin
    // again from 0.
    m_grow->stop();
    m_grow->start();
}

// With no ripple showing there is nothing to fade, and starting the fade would make one flash up
// at full opacity. The growth is not stopped, so a quick tap still spreads while it fades.
void GlassTappable::releaseRipple() {
    if (m_rippleOpacity <= 0) return;
    m_fade->stop();
    m_fade->start();
}

void GlassTappable::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_pressed = true;
    startRipple(event->position());
}

// A tap needs a left press on the card and a release inside it; dragging off cancels it but still
// fades the ripple. The callback runs last, when the press state is already reset.
void GlassTappable::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    releaseRipple();
    if (rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
}

// The keys act on the press and not on the release, with a ripple from the middle that starts to
// fade at once.
void GlassTappable::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        startRipple(QRectF(rect()).center());
        releaseRipple();
        if (m_onTap) m_onTap();
        return;
    }
    GlassPanel::keyPressEvent(event);
}

void GlassTappable::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    GlassPanel::enterEvent(event);
}

void GlassTappable::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    GlassPanel::leaveEvent(event);
}

// paintEvent takes the focus wash from hasFocus(), so the repaint here and in focusOutEvent shows
// or removes it.
void GlassTappable::focusInEvent(QFocusEvent* event) {
    update();
    GlassPanel::focusInEvent(event);
}

void GlassTappable::focusOutEvent(QFocusEvent* event) {
    update();
    GlassPanel::focusOutEvent(event);
}
