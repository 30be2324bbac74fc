/*
 * Shows a 30 by 30 logo and runs a callback once it has been held for 600 ms: a left press starts
 * the timer and a release stops it.
 */
#include "app/home/cards/brand_mark.h"

#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

#include "app/ui/zumo.h"

BrandMark::BrandMark(std::function<void()> onLongPress, QWidget* parent)
    : QWidget(parent), m_onLongPress(std::move(onLongPress)) {
    setObjectName(QStringLiteral("brandMark"));
    setFixedSize(30, 30);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* logo = new ZumoLogo(30, ZumoMood::logo, false);
    // The logo covers the whole mark, so without this the press could land on it instead.
    logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(logo);
}

void BrandMark::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Becomes null if the mark is destroyed before the timer fires.
    QPointer<BrandMark> self(this);
    m_hold.start(kLongPressMs, [self] {
        if (self && self->m_onLongPress) self->m_onLongPress();
    });
}

void BrandMark::mouseReleaseEvent(QMouseEvent*) {
    m_hold.stop();
}
