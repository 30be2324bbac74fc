/*
 * Paints a small rounded gradient button that runs one replaceable action on click. The
 * constructor sends its label and action through the setters, so later changes take the same path:
 * the action drives enabled state, cursor and opacity together, and the stored label is what the
 * relabel callback starts from.
 */
#include "app/ui/mini_gradient_button.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "app/ui/glass_decor.h"
#include "app/ui/relabel.h"
#include "app/ui/tokens.h"

MiniGradientButton::MiniGradientButton(const LocText& label, std::function<void()> onTap,
                                       QWidget* parent)
    : QAbstractButton(parent) {
    setObjectName(QStringLiteral("miniGradientButton"));
    setFont(tokens::font(13, QFont::Bold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setLabel(label);
    relabel::onChange(this, [this] { setLabel(relabel::again(m_label)); });
    setOnTap(std::move(onTap));
    // Reads m_onTap at click time, so setOnTap can swap the action without reconnecting.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap) m_onTap();
    });
}

void MiniGradientButton::setLabel(const LocText& label) {
    m_label = label;
    if (label == text()) return;
    setText(label);
    setAccessibleName(label);
    updateGeometry();
    update();
}

void MiniGradientButton::setOnTap(std::function<void()> onTap) {
    m_onTap = std::move(onTap);
    setEnabled(bool(m_onTap));
    setCursor(m_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

QSize MiniGradientButton::sizeHint() const {
    // Leaves 28 px around the text with a floor of 64: 30 px of text gives 64, 50 px gives 78.
    return {std::max(64, fontMetrics().horizontalAdvance(text()) + 28), 38};
}

void MiniGradientButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_onTap ? 1.0 : 0.6);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(shape, glass::brandGradient());
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}
