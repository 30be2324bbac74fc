#include "app/ui/card_text.h"

#include <QEvent>
#include <QPainter>
#include <QRawFont>

#include <algorithm>
#include <cmath>

#include "app/l10n/loc.h"
#include "app/ui/relabel.h"

CardText::CardText(const LocText& text, const QFont& font, QColor color, Qt::Alignment align,
                   QWidget* parent)
    : QWidget(parent), m_text(text), m_color(std::move(color)), m_align(align) {
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(text);
    // A text handed over finished is made again in the new language, unless its view already
    // set it anew in this change (views hear it before their children).
    m_madeIn = loc::L().language();
    relabel::onChange(this, [this] {
        if (m_madeIn != loc::L().language()) setText(relabel::again(m_text));
    });
}

void CardText::setText(const LocText& text) {
    m_madeIn = loc::L().language();
    if (text == m_text) {
        m_text = text;  // the same words may come from another key
        return;
    }
    // Only a text that changes the size asks for a layout: a layout pass runs up through every
    // layout of the page and measures each wrapping text again (a once-a-second duration would
    // cost a whole page's layout every second).
    const QSize hint = sizeHint();
    const int tall = m_wraps ? heightForWidth(width()) : 0;
    m_text = text;
    m_hint.reset();
    m_tall.reset();
    setAccessibleName(text);
    if (sizeHint() != hint || (m_wraps && heightForWidth(width()) != tall)) updateGeometry();
    update();
}

void CardText::setColor(const QColor& color) {
    if (color == m_color) return;
    m_color = color;
    update();
}

QSize CardText::sizeHint() const {
    if (!m_hint) {
        const QFontMetricsF metrics(font());
        m_natural = metrics.horizontalAdvance(m_text);
        m_hint = QSize(int(std::ceil(m_natural)) + 1, int(std::ceil(metrics.height())));
    }
    return *m_hint;
}

QSize CardText::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

void CardText::setWraps(bool wraps) {
    if (wraps == m_wraps) return;
    m_wraps = wraps;
    QSizePolicy policy(QSizePolicy::Preferred, wraps ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(wraps);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

// A wrapping text that its width holds on one line, set in the font's own glyphs and laid from
// the top, is one line of the font's height: no need to lay it out to know (a duration set every
// second would be laid out each time).
bool CardText::oneLineOfFontHeight(int width) const {
    const Qt::Alignment vertical = m_align & Qt::AlignVertical_Mask;
    if (vertical != 0 && vertical != Qt::AlignTop) return false;
    sizeHint();
    if (m_natural + 1 > width) return false;
    // Latin and common signs are set in the font's first face (other scripts may get a face of
    // their own): each must have its glyph there, or a fallback face with its own height comes in.
    const QRawFont face = QRawFont::fromFont(font());
    if (!face.isValid()) return false;
    for (const char32_t c : QString(m_text).toUcs4()) {
        if (c < 0x20 || c == 0x85 || c == 0x2028 || c == 0x2029) return false;  // its own breaks
        const QChar::Script script = QChar::script(c);
        if ((script != QChar::Script_Common && script != QChar::Script_Inherited &&
             script != QChar::Script_Latin) ||
            !face.supportsCharacter(c))
            return false;
    }
    return true;
}

int CardText::heightForWidth(int width) const {
    if (!m_wraps) return sizeHint().height();
    if (m_tall && m_tall->first == width) return m_tall->second;
    if (oneLineOfFontHeight(width)) {
        m_tall = std::pair(width, sizeHint().height());
        return m_tall->second;
    }
    const QFontMetrics metrics(font());
    const QRect box = metrics.boundingRect(QRect(0, 0, std::max(width, 1), QWIDGETSIZE_MAX),
                                           int(m_align) | Qt::TextWordWrap, m_text);
    m_tall = std::pair(width, std::max(box.height(), sizeHint().height()));
    return m_tall->second;
}

void CardText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        m_hint.reset();
        m_tall.reset();
    }
    QWidget::changeEvent(event);
}

void CardText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(m_color);
    if (m_wraps) {
        const Qt::Alignment align =
            m_align & Qt::AlignVertical_Mask ? m_align : m_align | Qt::AlignVCenter;
        painter.drawText(rect(), int(align) | Qt::TextWordWrap, m_text);
        return;
    }
    QFont f = font();
    sizeHint();
    const qreal natural = m_natural;
    if (m_shrink && natural > width() && natural > 0) {
        f.setPointSizeF(std::max<qreal>(6, f.pointSizeF() * width() / natural));
    }
    painter.setFont(f);
    // A text with room to spare is drawn as it is, without shaping it once more to elide it.
    const QString shown = natural + 1 <= width()
                              ? QString(m_text)
                              : QFontMetrics(f).elidedText(m_text, Qt::ElideRight, width());
    painter.drawText(rect(), int(m_align | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
}
