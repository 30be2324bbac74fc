#include "app/ui/window_chrome.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/ui/tokens.h"
#include "app/ui/zumo.h"

namespace {

// The mark with its background square, clipped to rounded corners.
class RoundedMark : public QWidget {
  public:
    RoundedMark(int size, qreal radius, QWidget* parent) : QWidget(parent), m_radius(radius) {
        setFixedSize(size, size);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        painter.setClipPath(clip);
        ZumoPainter(ZumoMood::logo, true).paint(painter, QSizeF(size()));
    }

  private:
    qreal m_radius;
};

}  // namespace

WindowTitleBar::WindowTitleBar(const QString& title, QWidget* parent)
    : QWidget(parent), m_title(title), m_label(new QLabel(this)) {
    setObjectName(QStringLiteral("windowTitleBar"));
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 0, 1);
    row->setSpacing(9);
    row->addWidget(new RoundedMark(18, 6, this));
    m_label->setFont(tokens::font(12.5, QFont::Bold));
    QPalette pal = m_label->palette();
    pal.setColor(QPalette::WindowText, tokens::color(tokens::kInk));
    m_label->setPalette(pal);
    m_label->setObjectName(QStringLiteral("windowTitle"));
    m_label->setMinimumWidth(0);
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_label, 1);
    elide();
}

void WindowTitleBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.fillRect(QRect(0, height() - 1, width(), 1), tokens::color(tokens::kOutline));
}

void WindowTitleBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elide();
}

void WindowTitleBar::elide() {
    const int room = std::max(0, m_label->width());
    m_label->setText(m_label->fontMetrics().elidedText(m_title, Qt::ElideRight, room));
    m_label->setToolTip(m_label->text() == m_title ? QString() : m_title);
}

WindowResizeEdges::WindowResizeEdges(QWidget* content, QWidget* parent)
    : QWidget(parent), m_content(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
}
