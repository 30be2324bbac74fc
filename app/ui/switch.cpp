/*
 * Draws a check box as a pill with a sliding knob, leaving the checked state and the signals to
 * the base class. A change of state from code or from a click ends in slideTo(), which runs the
 * animation or, while hidden, jumps to the end. The knob position, 0 to 1, is the one value
 * painting takes both the knob's place and the track's colour from.
 */
#include "app/ui/switch.h"

#include <QKeyEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QVariantAnimation>

#include "app/ui/tokens.h"

ToggleSwitch::ToggleSwitch(bool on, QWidget* parent) : QCheckBox(parent) {
    setObjectName(QStringLiteral("toggleSwitch"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(160);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_knob = value.toReal();
        update();
    });
    // The animation must exist by now: setChecked() can reach checkStateSet() and so slideTo(),
    // which uses it.
    setChecked(on);
    m_slide->stop();
    m_knob = on ? 1 : 0;
}

void ToggleSwitch::showValue(bool on) {
    if (on == isChecked()) return;
    // Blocks this widget's signals only; the animation is a separate object, so the knob still
    // slides.
    const QSignalBlocker quiet(this);
    setChecked(on);
}

void ToggleSwitch::checkStateSet() {
    QCheckBox::checkStateSet();
    slideTo(isChecked());
}

void ToggleSwitch::nextCheckState() {
    // During a click the base class holds back the checkStateSet() hook, so the slide is started
    // from here too.
    QCheckBox::nextCheckState();
    slideTo(isChecked());
}

void ToggleSwitch::slideTo(bool on) {
    const qreal target = on ? 1 : 0;
    if (!isVisible()) {
        m_slide->stop();
        m_knob = target;
        update();
        return;
    }
    m_slide->stop();
    // Starting from the current position lets a change in mid-slide turn back without a jump.
    m_slide->setStartValue(m_knob);
    m_slide->setEndValue(target);
    m_slide->start();
}

bool ToggleSwitch::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

void ToggleSwitch::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        // Not passed on, so Enter does not also press a dialog's default button.
        return;
    }
    QCheckBox::keyPressEvent(event);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSizeF size = sizeHint();
    const QRectF track((width() - size.width()) / 2.0 + 1, (height() - size.height()) / 2.0 + 1,
                       size.width() - 2, size.height() - 2);
    const qreal r = track.height() / 2;
    if (!isEnabled()) p.setOpacity(0.45);
    // The track fades from the outline grey to the brand colour as the knob moves.
    const QColor off = tokens::color(tokens::kOutline);
    const QColor on = tokens::color(tokens::kBrandBlue);
    auto mix = [&](int a, int b) { return int(a + (b - a) * m_knob); };
    const QColor fill(mix(off.red(), on.red()), mix(off.green(), on.green()),
                      mix(off.blue(), on.blue()));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, r, r);
    if (hasFocus()) {
        QColor ring = on;
        ring.setAlphaF(0.35f);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ring, 2));
        p.drawRoundedRect(track.adjusted(-1, -1, 1, 1), r + 1, r + 1);
        p.setPen(Qt::NoPen);
    }
    const qreal d = track.height() - 6;
    // At 46 by 28 the track is 44 by 26 and the knob 20 wide, so it travels 44 - 6 - 20 = 18
    // pixels.
    const qreal x = track.left() + 3 + (track.width() - 6 - d) * m_knob;
    QColor shade = tokens::color(tokens::kInk);
    shade.setAlphaF(0.18f);
    p.setBrush(shade);
    p.drawEllipse(QRectF(x, track.top() + 4, d, d));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 3, d, d));
}
