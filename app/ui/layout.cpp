/*
 * Provides containers that cap their child's width or scroll it vertically. A private layout for a
 * single item does the capping and centring; ContentWidth installs it on itself and passes later
 * changes of the cap on to it. The scroll areas resize their widget with the viewport, so it
 * follows the available width without a horizontal bar.
 */
#include "app/ui/layout.h"

#include <QLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// One item, centred across the width and no wider than a cap, over the full height.
class MaxWidthLayout : public QLayout {
  public:
    MaxWidthLayout(QWidget* parent, int maxWidth) : QLayout(parent), m_maxWidth(maxWidth) {
        setContentsMargins(0, 0, 0, 0);
    }
    // A layout owns its items but not the widgets they wrap, so the child widget stays with its
    // parent.
    ~MaxWidthLayout() override { delete m_item; }

    void setMaxWidth(int maxWidth) {
        m_maxWidth = maxWidth;
        invalidate();
    }

    void addItem(QLayoutItem* item) override {
        // There is one slot: adding a second item deletes the first item, though not its widget.
        delete m_item;
        m_item = item;
    }
    int count() const override { return m_item ? 1 : 0; }
    QLayoutItem* itemAt(int index) const override { return index == 0 ? m_item : nullptr; }
    QLayoutItem* takeAt(int index) override {
        if (index != 0 || !m_item) return nullptr;
        // Empties the slot while returning the item, so ownership passes to the caller and the
        // destructor cannot delete it again.
        return std::exchange(m_item, nullptr);
    }

    Qt::Orientations expandingDirections() const override {
        // Asks for spare width even when the item does not, since the surplus becomes the side
        // margins. Vertically the item decides.
        return Qt::Horizontal |
               (m_item ? m_item->expandingDirections() & Qt::Vertical : Qt::Orientations());
    }
    bool hasHeightForWidth() const override { return m_item && m_item->hasHeightForWidth(); }
    int heightForWidth(int width) const override {
        // The item must be measured at the width setGeometry will give it. Offered 900 with a cap
        // of 600, it is asked for its height at 600; measuring at 900 would come out too low for
        // wrapped text.
        return m_item ? m_item->heightForWidth(std::min(width, m_maxWidth)) : 0;
    }
    QSize sizeHint() const override {
        if (!m_item) return {};
        const QSize s = m_item->sizeHint();
        return {std::min(s.width(), m_maxWidth), s.height()};
    }
    QSize minimumSize() const override {
        if (!m_item) return {};
        const QSize s = m_item->minimumSize();
        return {std::min(s.width(), m_maxWidth), s.height()};
    }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        if (!m_item) return;
        // In a rectangle 900 wide with a cap of 600, the item starts 150 from the left edge. Below
        // the cap it fills the width and the offset is 0.
        const int width = std::min(rect.width(), m_maxWidth);
        m_item->setGeometry(
            QRect(rect.x() + (rect.width() - width) / 2, rect.y(), width, rect.height()));
    }

  private:
    QLayoutItem* m_item = nullptr;
    int m_maxWidth;
};

}  // namespace

ContentWidth::ContentWidth(QWidget* child, int maxWidth, QWidget* parent)
    : QWidget(parent), m_child(child), m_maxWidth(maxWidth) {
    auto* layout = new MaxWidthLayout(this, maxWidth);
    if (child) layout->addWidget(child);
    // The full width is wanted even though the child is capped, because centring happens inside
    // this widget. The child's vertical policy is read once, here.
    setSizePolicy(QSizePolicy::Expanding,
                  child ? child->sizePolicy().verticalPolicy() : QSizePolicy::Preferred);
}

void ContentWidth::setMaxWidth(int maxWidth) {
    if (maxWidth == m_maxWidth) return;
    m_maxWidth = maxWidth;
    // The cast relies on the layout installed by the constructor still being in place.
    static_cast<MaxWidthLayout*>(layout())->setMaxWidth(maxWidth);
}

QScrollArea* verticalScroll(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

CenteredScroll::CenteredScroll(QWidget* child, QMargins padding, QWidget* parent)
    : QScrollArea(parent), m_child(child), m_padding(padding) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    // The scroll area stretches this box to at least the viewport's size; inside its padding the
    // child keeps its own height at the top.
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(padding);
    layout->setSpacing(0);
    if (child) layout->addWidget(child, 0, Qt::AlignTop | Qt::AlignHCenter);
    setWidget(box);
    box->setAutoFillBackground(false);  // setWidget turned it on
}
