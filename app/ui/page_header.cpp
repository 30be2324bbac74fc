#include "app/ui/page_header.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/ui/relabel.h"
#include "app/ui/tokens.h"

namespace {

// One line of text that ends in an ellipsis when it does not fit.
class ElidedLabel : public QWidget {
  public:
    ElidedLabel(const LocText& text, const QFont& font, QRgb color, QWidget* parent = nullptr)
        : QWidget(parent), m_text(text), m_color(tokens::color(color)) {
        setFont(font);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        relabel::onChange(this, [this] {
            m_text = relabel::again(m_text);
            updateGeometry();
        });
    }

    QSize sizeHint() const override {
        // The metrics the painting elides with: a width from finer ones could fall a pixel
        // short and cut the text it was meant to fit.
        return {fontMetrics().horizontalAdvance(m_text) + 1,
                static_cast<int>(std::ceil(QFontMetricsF(font()).height()))};
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(m_color);
        painter.setFont(font());
        const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, width());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
    }

  private:
    LocText m_text;
    QColor m_color;
};

QWidget* titleBlock(const LocText& title, const LocText& subtitle) {
    auto* block = new QWidget;
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(
        new ElidedLabel(title, tokens::font(26, QFont::ExtraBold, -0.5), tokens::kInk));
    layout->addWidget(new ElidedLabel(subtitle, tokens::font(12.5), tokens::kMuted));
    return block;
}

// A share of the row: as wide as its stretch says, whatever its content would like.
QWidget* section(QWidget* content, QMargins margins, Qt::Alignment alignment) {
    auto* box = new QWidget;
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    if (content) layout->addWidget(content, 0, alignment);
    return box;
}

}  // namespace

PageHeader::PageHeader(const LocText& title, const LocText& subtitle, QWidget* middle,
                       QWidget* trailing, QWidget* parent)
    : QWidget(parent), m_middle(middle), m_trailing(trailing) {
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(0);
    m_block = titleBlock(title, subtitle);
    if (!middle) {
        m_block->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_row->addWidget(m_block, 1, Qt::AlignVCenter);
        if (trailing) m_row->addWidget(trailing, 0, Qt::AlignVCenter);
        return;
    }
    const QMargins padding(kMiddlePadding, 0, kMiddlePadding, 0);
    m_blockBox = section(m_block, {}, Qt::AlignVCenter);
    m_middleBox = section(middle, padding, Qt::AlignVCenter);
    m_trailingBox = section(trailing, {}, Qt::AlignRight | Qt::AlignVCenter);
    m_row->addWidget(m_blockBox, 3);
    m_row->addWidget(m_middleBox, 5);
    m_row->addWidget(m_trailingBox, 3);
}

void PageHeader::share() {
    if (!m_middle) return;
    // 3 : 5 : 3 while the title and the status fit their thirds; a longer title or status (a
    // longer language) takes what it needs, up to two fifths of the row, from the middle.
    const int total = std::max(1, width());
    const int cap = total * 2 / 5;
    const int third = total * 3 / 11;
    // The block's words are ignored by its layout (they elide); their own widths are wanted.
    int words = 0;
    for (const QWidget* line : m_block->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        words = std::max(words, line->sizeHint().width());
    const int title = std::max(third, std::min(words, cap));
    const int status =
        std::max(third, std::min(m_trailing ? m_trailing->sizeHint().width() : 0, cap));
    const int middle = std::max(0, total - title - status);
    if (m_row->stretch(0) == title && m_row->stretch(1) == middle && m_row->stretch(2) == status)
        return;
    m_row->setStretch(0, title);
    m_row->setStretch(1, middle);
    m_row->setStretch(2, status);
}

void PageHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    share();
}

bool PageHeader::event(QEvent* event) {
    // The words changed their width (another language): share the row again. A hidden page
    // lays nothing out, so a change of language shares it again too, once the words below have
    // followed (they hear of it after this header).
    if (event->type() == QEvent::LayoutRequest) share();
    if (event->type() == QEvent::LanguageChange)
        QMetaObject::invokeMethod(this, &PageHeader::share, Qt::QueuedConnection);
    return QWidget::event(event);
}

HeaderPill::HeaderPill(const LocText& text, bool good, QWidget* parent)
    : QWidget(parent), m_text(text), m_good(good) {
    setFont(tokens::font(12, QFont::Bold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    relabel::onChange(this, [this] {
        m_text = relabel::again(m_text);
        updateGeometry();
    });
}

QColor HeaderPill::color() const {
    return tokens::color(m_good ? tokens::kSuccessGreen : tokens::kWarningAmber);
}

QSize HeaderPill::sizeHint() const {
    // Measured as the painting elides, so that a pill at its own width is never cut.
    return {fontMetrics().horizontalAdvance(m_text) + 1 + 2 * 12,
            static_cast<int>(std::ceil(QFontMetricsF(font()).height())) + 2 * 6};
}

void HeaderPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = color();
    tint.setAlphaF(0.12f);
    const QRectF box(rect());
    const qreal radius = std::min<qreal>(30, box.height() / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(box, radius, radius);
    painter.setPen(color());
    painter.setFont(font());
    const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, width() - 2 * 12);
    painter.drawText(rect(), Qt::AlignCenter, shown);
}
