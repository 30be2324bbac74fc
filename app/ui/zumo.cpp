#include "app/ui/zumo.h"

#include <QPainter>

// Stub: replaced by the real drawing.
void ZumoPainter::paint(QPainter&, const QSizeF&) const {}
void ZumoPainter::paintEyes(QPainter&, qreal, bool) const {}
ZumoLogo::ZumoLogo(qreal size, ZumoMood mood, bool background, QWidget* parent)
    : QWidget(parent), m_size(size), m_mood(mood), m_background(background) {}
void ZumoLogo::setMood(ZumoMood mood) {
    m_mood = mood;
}
QSize ZumoLogo::sizeHint() const {
    return QSize(qRound(m_size), qRound(m_size));
}
void ZumoLogo::paintEvent(QPaintEvent*) {}
ConnectionZumo::ConnectionZumo(const QString& status, qreal size, QWidget* parent)
    : QWidget(parent), m_status(status), m_size(size), m_spin(new QVariantAnimation(this)) {}
void ConnectionZumo::setStatus(const QString& status) {
    m_status = status;
}
void ConnectionZumo::setReduceMotion(bool reduce) {
    m_reduceMotion = reduce;
}
qreal ConnectionZumo::spinValue() const {
    return 0;
}
bool ConnectionZumo::spinning() const {
    return false;
}
QSize ConnectionZumo::sizeHint() const {
    return QSize(qRound(m_size), qRound(m_size));
}
void ConnectionZumo::paintEvent(QPaintEvent*) {}
void ConnectionZumo::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
}
void ConnectionZumo::sync() {}
