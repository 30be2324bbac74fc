/*
 * The large connect button, painted by hand, with three animations: opacity for enabled, scale for
 * pressed, and a fading focus ring. State changes only set an animation's target; each step of an
 * animation asks for a repaint and paintEvent reads the current values. The mouse acts on release
 * and the keyboard on press, and both run m_onPress directly instead of the base class's click.
 * Enabling and disabling meet in changeEvent, which adjusts the fade, the cursor and any press in
 * progress.
 */
#include "app/home/connect_button.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>

#include "app/ui/glass_decor.h"
#include "app/ui/tokens.h"

namespace {

constexpr int kMargin = ConnectButton::kRingGap + 3;  // room for the ring outside the bar

// Start and end are the same at first, so currentValue already gives the resting value before the
// animation has run. The owner is also the parent, which deletes it.
QVariantAnimation* fader(QWidget* owner, qreal start, int ms) {
    auto* animation = new QVariantAnimation(owner);
    animation->setStartValue(start);
    animation->setEndValue(start);
    animation->setDuration(ms);
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                     [owner] { owner->update(); });
    return animation;
}

void animateTo(QVariantAnimation* animation, qreal target) {
    // Read first, because new start and end values change it. Starting from here avoids a jump
    // when the direction turns midway: a press let go at 0.99 grows from 0.99 back to 1.
    const qreal now = animation->currentValue().toReal();
    animation->stop();
    animation->setStartValue(now);
    animation->setEndValue(target);
    animation->start();
}

bool activates(int key) {
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
        case Qt::Key_Select:
            return true;
        default:
            return false;
    }
}

}  // namespace

ConnectButton::ConnectButton(bool busy, const QString& label, std::function<void()> onPress,
                             bool enabled, QWidget* parent)
    : QAbstractButton(parent),
      m_busy(busy),
      m_onPress(std::move(onPress)),
      m_opacity(fader(this, enabled ? 1.0 : 0.45, 150)),
      m_scale(fader(this, 1.0, 90)),
      m_ringFade(fader(this, 0.0, 140)) {
    setObjectName(QStringLiteral("connectButton"));
    setText(label);
    setAccessibleName(label);
    setFont(tokens::font(16, QFont::Bold));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Comes last: disabling calls changeEvent, which needs m_opacity to exist and replaces the
    // hand cursor set above.
    setEnabled(enabled);
}

// Busy changes only how the button looks; presses still run the action unless the button is
// disabled as well.
void ConnectButton::setBusy(bool busy) {
    if (busy == m_busy) return;
    m_busy = busy;
    update();
}

void ConnectButton::setLabel(const QString& label) {
    if (label == text()) return;
    setText(label);
    setAccessibleName(label);
    update();
}

void ConnectButton::setActive(bool enabled) {
    if (enabled == isEnabled()) return;
    setEnabled(enabled);
}

void ConnectButton::activate() {
    if (!isEnabled()) return;
    setPressing(true);
    // The release comes later, when the button may be gone; the QPointer is null by then and the
    // callback does nothing.
    QPointer<ConnectButton> self(this);
    m_release.start(kReleaseMs, [self] {
        if (self) self->setPressing(false);
    });
    // Runs last, after the press is shown and its release is scheduled, so nothing here depends on
    // what the action does to the button.
    if (m_onPress) m_onPress();
}

void ConnectButton::setPressing(bool pressing) {
    if (pressing == m_pressing) return;
    m_pressing = pressing;
    animateTo(m_scale, pressing ? 0.985 : 1.0);
    update();
}

void ConnectButton::setRing(bool shown) {
    if (shown == m_ring) return;
    m_ring = shown;
    animateTo(m_ringFade, shown ? 1.0 : 0.0);
}

QSize ConnectButton::sizeHint() const {
    // The margin on both sides is part of the height, so the ring has room without being clipped
    // by the widget's edge.
    return {240, kBarHeight + 2 * kMargin};
}

QSize ConnectButton::minimumSizeHint() const {
    return {120, kBarHeight + 2 * kMargin};
}

QRectF ConnectButton::barRect() const {
    return QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
}

void ConnectButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity->currentValue().toReal());
    const QRectF bar = barRect();
    const qreal radius = 16;

    const qreal ring = m_ringFade->currentValue().toReal();
    if (ring > 0) {
        QColor accent = tokens::color(tokens::kBrandBlue);
        accent.setAlphaF(ring);
        // A pen is centred on its path, so going out by half the ring's width leaves exactly
        // kRingGap between bar and ring. The radius grows by the same amount to keep the corners
        // parallel.
        const qreal out = kRingGap + kRingWidth / 2;
        painter.setPen(QPen(accent, kRingWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(bar.adjusted(-out, -out, out, out), radius + out, radius + out);
    }

    const qreal scale = m_scale->currentValue().toReal();
    // Moving the centre to the origin and back makes the bar shrink evenly: at 0.985 a 320 px bar
    // loses about 2.4 px at each end. The ring is drawn before this and keeps its size.
    painter.translate(bar.center());
    painter.scale(scale, scale);
    painter.translate(-bar.center());
    QPainterPath shape;
    shape.addRoundedRect(bar, radius, radius);
    QColor label = Qt::white;
    if (m_busy) {
        QColor tint = tokens::color(tokens::kBrandBlue);
        tint.setAlphaF(0.12);
        painter.fillPath(shape, tint);
        label = tokens::color(tokens::kBrandBlue).darker(130);
    } else {
        glass::paintShadows(painter, bar, radius, tokens::kGlow());
        painter.fillPath(shape, glass::brandGradient());
    }
    painter.setPen(label);
    painter.setFont(font());
    const QRectF textBox = bar.adjusted(16, 0, -16, 0);
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, int(textBox.width()));
    painter.drawText(textBox, Qt::AlignCenter, shown);
}

void ConnectButton::keyPressEvent(QKeyEvent* event) {
    if (activates(event->key())) {
        // A held key repeats; only its first press runs the action, but the repeats are still
        // consumed.
        if (!event->isAutoRepeat()) activate();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void ConnectButton::keyReleaseEvent(QKeyEvent* event) {
    // The press already ran the action; the base class would click again on Space.
    if (activates(event->key())) {
        event->accept();
        return;
    }
    QAbstractButton::keyReleaseEvent(event);
}

void ConnectButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractButton::mousePressEvent(event);
    setPressing(true);
    event->accept();
}

void ConnectButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractButton::mouseReleaseEvent(event);
    // Taken before the reset below. Losing focus or being disabled clears m_pressing, so a press
    // broken off that way does not run the action on release.
    const bool wasPressing = m_pressing;
    setPressing(false);
    event->accept();
    if (wasPressing && rect().contains(event->position().toPoint()) && m_onPress) m_onPress();
}

void ConnectButton::focusInEvent(QFocusEvent* event) {
    const Qt::FocusReason reason = event->reason();
    // The ring is for keyboard focus only; focus from a click or from showEvent leaves it off.
    setRing(reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
            reason == Qt::ShortcutFocusReason);
    QAbstractButton::focusInEvent(event);
}

void ConnectButton::focusOutEvent(QFocusEvent* event) {
    setRing(false);
    setPressing(false);
    QAbstractButton::focusOutEvent(event);
}

void ConnectButton::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        // Only the first show takes the focus, so Return works at once, and later shows leave it
        // where it is. This reason does not bring up the ring.
        setFocus(Qt::OtherFocusReason);
    }
}

void ConnectButton::changeEvent(QEvent* event) {
    // Qt also sends this when a parent is enabled or disabled, so the fade and cursor follow cases
    // that do not pass through setActive.
    if (event->type() == QEvent::EnabledChange) {
        animateTo(m_opacity, isEnabled() ? 1.0 : 0.45);
        if (!isEnabled()) {
            setPressing(false);
            setCursor(Qt::ArrowCursor);
        } else {
            setCursor(Qt::PointingHandCursor);
        }
    }
    QAbstractButton::changeEvent(event);
}
