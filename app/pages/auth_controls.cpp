/*
 * Builds the controls that the account forms are made of: a captioned input, a gradient submit
 * button and a text button for requesting a code. Callbacks are handed over at construction and
 * connected to Qt signals, so the request logic stays with the owner, which passes its state back
 * through setLabel(), setBusy() and setState(). In the submit button one busy flag steers mouse,
 * key and paint handling, while a looping animation supplies the spinner's angle.
 */
#include "app/pages/auth_controls.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

#include "app/ui/glass_decor.h"
#include "app/ui/plain_label.h"
#include "app/ui/tokens.h"

namespace {

void setTextColor(QWidget* widget, QRgb color) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, tokens::color(color));
    pal.setColor(QPalette::ButtonText, tokens::color(color));
    widget->setPalette(pal);
}

}  // namespace

AuthField::AuthField(AuthFieldOptions options, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_caption = new glass::PlainLabel(options.label, this);
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setWordWrap(true);
    m_caption->setFont(tokens::font(13, QFont::DemiBold));
    setTextColor(m_caption, tokens::kInk);
    layout->addWidget(m_caption);

    m_edit = new QLineEdit(this);
    m_caption->setBuddy(m_edit);
    m_edit->setFont(tokens::font(15));
    m_edit->setMinimumHeight(50);
    m_edit->addAction(icons::icon(options.icon, tokens::color(tokens::kMuted), 20),
                      QLineEdit::LeadingPosition);
    // The right padding keeps typed text from running under the trailing control: a SendCodeButton
    // at its minimum width of 96 plus the row's right margin of 8 takes 104, so 112 leaves a gap
    // of 8.
    QString style = QStringLiteral(
                        "QLineEdit { background: white; border: 1px solid %1; border-radius: 14px;"
                        " padding: 0 %2px 0 6px; color: %3; }"
                        "QLineEdit:focus { border: 1.5px solid %4; }")
                        .arg(tokens::color(tokens::kOutline).name())
                        .arg(options.trailing ? 112 : 10)
                        .arg(tokens::color(tokens::kInk).name())
                        .arg(tokens::color(tokens::kBrandBlue).name());
    Qt::InputMethodHints hints = options.keyboard;
    if (options.obscure) {
        m_edit->setEchoMode(QLineEdit::Password);
        style += QStringLiteral("QLineEdit { lineedit-password-character: 8226; }");
        // No substitutions or suggestions for a password.
        hints |= Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
    }
    m_edit->setStyleSheet(style);
    m_edit->setInputMethodHints(hints);
    if (options.onSubmit) connect(m_edit, &QLineEdit::returnPressed, this, options.onSubmit);
    if (options.trailing) {
        // Laid inside the field, at its right end.
        auto* row = new QHBoxLayout(m_edit);
        row->setContentsMargins(0, 0, 8, 0);
        row->addStretch(1);
        // The input becomes the control's parent, so the caller gives up ownership and the control
        // is destroyed with the field.
        options.trailing->setParent(m_edit);
        row->addWidget(options.trailing, 0, Qt::AlignVCenter);
    }
    layout->addWidget(m_edit);

    if (!options.hint.isEmpty()) {
        m_hint = new glass::PlainLabel(options.hint, this);
        m_hint->setTextFormat(Qt::PlainText);
        m_hint->setWordWrap(true);
        m_hint->setFont(tokens::font(12));
        // Caps the hint at kHintLines lines: a line spacing of 16 gives 48 pixels, and longer text
        // is cut off. The font must be set first, because the height is computed once from its
        // metrics.
        m_hint->setMaximumHeight(m_hint->fontMetrics().lineSpacing() * kHintLines);
        m_hint->setContentsMargins(4, 0, 4, 0);
        setTextColor(m_hint, tokens::kHint);
        layout->addWidget(m_hint);
    }
}

void AuthField::setLabel(const QString& label) {
    m_caption->setText(label);
}

AuthPrimaryButton::AuthPrimaryButton(const QString& label, std::function<void()> onPress,
                                     QWidget* parent)
    : QAbstractButton(parent), m_spin(new QVariantAnimation(this)) {
    setText(label);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFont(tokens::font(16, QFont::Bold));
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(1.0);
    m_spin->setDuration(1000);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
    new glass::ShadowCaster(this, kRadius, tokens::kGlow(0.3));
    if (onPress) connect(this, &QAbstractButton::clicked, this, onPress);
}

// The button stays enabled while busy; hitButton() and keyPressEvent() do the blocking. A repeated
// call with the same value returns early and leaves a running animation alone.
void AuthPrimaryButton::setBusy(bool busy) {
    if (m_busy == busy) return;
    m_busy = busy;
    if (busy) {
        m_spin->start();
    } else {
        m_spin->stop();
    }
    update();
}

// QAbstractButton asks this on press and again on release, so false while busy keeps a click from
// starting and from completing.
bool AuthPrimaryButton::hitButton(const QPoint& pos) const {
    return !m_busy && QAbstractButton::hitButton(pos);
}

void AuthPrimaryButton::keyPressEvent(QKeyEvent* event) {
    if (m_busy) {
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void AuthPrimaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    glass::Decoration deco = glass::accentDeco(kRadius);
    deco.shadows.clear();  // the caster draws them outside the button
    glass::paintBox(painter, QRectF(rect()), deco);
    if (isDown() && !m_busy) {
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        painter.fillPath(box, QColor(0, 0, 0, 28));
    }
    if (hasFocus()) {
        QColor focus = Qt::white;
        focus.setAlphaF(0.7f);
        painter.setPen(QPen(focus, 2));
        // The focus ring is inset by 3, and its radius shrinks by the same 3 (16 to 13) so that
        // its corners run parallel to the button's.
        painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), kRadius - 3, kRadius - 3);
    }
    if (m_busy) {
        constexpr qreal kSide = 22, kStroke = 2.4;
        const QRectF arc((width() - kSide) / 2, (height() - kSide) / 2, kSide, kSide);
        const qreal t = m_spin->currentValue().toDouble();
        painter.setPen(QPen(Qt::white, kStroke, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // The arc starts at twelve o'clock (90) and t is subtracted, so it turns clockwise: t =
        // 0.25 gives 0, three o'clock. The negative span draws 100 degrees clockwise from there.
        painter.drawArc(arc, static_cast<int>(std::lround((90 - t * 360) * 16)), -100 * 16);
        return;
    }
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

SendCodeButton::SendCodeButton(std::function<void()> onPress, QWidget* parent)
    : QPushButton(parent) {
    setFlat(true);
    setMinimumSize(96, 36);
    setCursor(Qt::PointingHandCursor);
    setFont(tokens::font(13.5, QFont::DemiBold));
    setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; "
                       "padding: 6px 8px; color: %1; }"
                       "QPushButton:disabled { color: %2; }")
            .arg(tokens::color(tokens::kBrandBlue).name(), tokens::color(tokens::kHint).name()));
    if (onPress) connect(this, &QPushButton::clicked, this, onPress);
    setState(0, false);
}

// Text and enabled state are set together so that they cannot disagree: (0, false) can be clicked,
// while (59, false) counts down and (0, true) shows the sending text, both disabled. The cooldown
// must not be negative, since enabling tests for exactly 0.
void SendCodeButton::setState(int cooldown, bool sending) {
    setText(textFor(cooldown, sending));
    setEnabled(cooldown == 0 && !sending);
}

// A running request takes precedence over the countdown.
QString SendCodeButton::textFor(int cooldown, bool sending) {
    if (sending) return QStringLiteral("发送中…");
    if (cooldown <= 0) return QStringLiteral("发送验证码");
    return QString::number(cooldown) + QStringLiteral(" 秒");
}
