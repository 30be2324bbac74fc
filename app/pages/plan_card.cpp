/*
 * Draws one plan as a card that can be bought as a whole. PlanCard takes the first priced period
 * of its plan, stacks header, price, optional description and buy button, and paints its own
 * frame. Mouse, keyboard, button and screen-reader presses meet in tap(), which calls the page's
 * callback only while canBuy() holds. The page switches buying off and on through setBusy(), and a
 * plan with no price stays unbuyable and gets a muted header.
 */
#include "app/pages/plan_card.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/account/plan_content_view.h"
#include "app/account/plan_period.h"
#include "app/l10n/loc.h"
#include "app/pages/plans_page.h"
#include "app/pages/plans_parts.h"
#include "app/panel/v2board.h"
#include "app/ui/icons.h"
#include "app/ui/plain_label.h"
#include "app/ui/tokens.h"

namespace {

using namespace plans_page;
using plans_parts::IconTile;
using plans_parts::plainLabel;
using plans_parts::rgba;
using plans_parts::setTextColor;

// The allowance as a small tinted pill.
class TrafficBadge : public glass::PlainLabel {
  public:
    TrafficBadge(const QString& text, bool muted, QWidget* parent = nullptr)
        : glass::PlainLabel(text, parent), m_muted(muted) {
        setObjectName(QStringLiteral("trafficBadge"));
        setTextFormat(Qt::PlainText);
        setFont(tokens::font(12, QFont::DemiBold));
        setContentsMargins(10, 4, 10, 4);
        setTextColor(this,
                     m_muted ? tokens::color(tokens::kMuted) : tokens::color(tokens::kBrandBlue));
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_muted ? rgba(tokens::kMuted, 0.1) : rgba(tokens::kBrandBlue, 0.1));
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        // QLabel's own paint opens another painter on this widget, and only one may be active at a
        // time, so this one must end first. The text is drawn second and lands on top of the tint.
        painter.end();
        QLabel::paintEvent(event);
    }

  private:
    bool m_muted;
};

QWidget* planCardHeader(const Plan& plan, bool muted) {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("planCardHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    const QColor accent = muted ? tokens::color(tokens::kMuted) : tokens::color(tokens::kBrandBlue);
    row->addWidget(new IconTile(icons::Glyph::bolt, accent, 42, 22), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    QLabel* name = plainLabel(plan.name, 17, QFont::Bold,
                              muted ? tokens::color(tokens::kMuted) : tokens::color(tokens::kInk));
    name->setObjectName(QStringLiteral("planName"));
    name->setWordWrap(true);
    // Room for two wrapped lines and 2 px to spare; with a line spacing of 20 that is 42. A longer
    // name is cut there rather than growing the header.
    name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(name);
    const QString traffic = trafficText(plan);
    if (!traffic.isEmpty()) texts->addWidget(new TrafficBadge(traffic, muted), 0, Qt::AlignLeft);
    row->addLayout(texts, 1);
    return header;
}

QWidget* priceBlock(const Plan& plan, const QString& period) {
    const AppLoc& l = loc::L();
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("priceBlock"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    if (period.isEmpty()) {
        QLabel* none =
            plainLabel(l.shopNoPricedPeriod(), 13, QFont::Normal, tokens::color(tokens::kMuted));
        none->setObjectName(QStringLiteral("planNoPrice"));
        none->setWordWrap(true);
        column->addWidget(none);
        return block;
    }
    // The period came from firstPeriodOf(), which returns only periods with a price, so the 0 is
    // just a fallback.
    const qint64 cents = plan.price(period).value_or(0);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    QLabel* price =
        plainLabel(v2board::yuanText(cents), 26, QFont::Bold, tokens::color(tokens::kInk));
    price->setObjectName(QStringLiteral("planPrice"));
    line->addWidget(price, 0, Qt::AlignBaseline);
    QLabel* label = plainLabel(plan_period::periodLabel(period), 13, QFont::Medium,
                               tokens::color(tokens::kMuted));
    line->addWidget(label, 0, Qt::AlignBaseline);
    line->addStretch(1);
    column->addLayout(line);
    // Empty for monthly and one-time periods, so those get no second line. A yearly 12000 cents
    // gives 1000 a month.
    if (const auto monthly = perMonthCents(cents, period)) {
        QLabel* per = plainLabel(l.shopPerMonthApprox(v2board::yuanText(*monthly)), 12.5,
                                 QFont::Normal, tokens::color(tokens::kMuted));
        per->setObjectName(QStringLiteral("planPerMonth"));
        column->addWidget(per);
    }
    return block;
}

// Screen readers hear a priced card as a button and a highlighted one as selected.
class PlanCardAccessible : public QAccessibleWidget {
  public:
    // The role is fixed here. That holds because a card's period, and so hasPrice(), is set once
    // in its constructor.
    explicit PlanCardAccessible(QWidget* widget)
        : QAccessibleWidget(widget, static_cast<PlanCard*>(widget)->hasPrice()
                                        ? QAccessible::Button
                                        : QAccessible::Grouping) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return card()->plan().name;
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = card()->highlighted();
        // A priced card reads as disabled during a purchase; an unpriced one is a plain grouping
        // and isn't marked here.
        if (card()->hasPrice() && !card()->canBuy()) s.disabled = true;
        return s;
    }
    QStringList actionNames() const override {
        if (!card()->hasPrice()) return QAccessibleWidget::actionNames();
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    // Press goes through tap(), so a screen reader meets the same canBuy() check as a click.
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            card()->tap();
        } else {
            QAccessibleWidget::doAction(name);
        }
    }

  private:
    PlanCard* card() const { return static_cast<PlanCard*>(widget()); }
};

// Qt asks the installed factories by class name; returning null for other classes lets their usual
// interfaces be used.
QAccessibleInterface* planCardAccessible(const QString& key, QObject* object) {
    if (key == QLatin1String("PlanCard") && object && object->isWidgetType())
        return new PlanCardAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

void installAccessible() {
    // A function-local static runs its initialiser once, so the factory is installed with the
    // first card and later cards skip it.
    static const bool installed = [] {
        QAccessible::installFactory(planCardAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace

// ---- BuyButton

BuyButton::BuyButton(QWidget* parent) : QAbstractButton(parent) {
    setText(loc::L().shopBuyPlan());
    setFont(tokens::font(14.5, QFont::DemiBold));
    setFixedHeight(44);
    setMaximumWidth(380);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

// An aligned item in a box layout isn't stretched past its size hint, so the hint itself has to
// ask for the full width; a narrower card still shrinks the button.
QSize BuyButton::sizeHint() const {
    // As wide as the card allows, up to 380.
    return {380, 44};
}

void BuyButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool on = isEnabled();
    QColor fill = on ? tokens::color(tokens::kBrandBlue) : rgba(tokens::kMuted, 0.16);
    if (on && isDown()) fill = fill.darker(112);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 14, 14);
    painter.setPen(on ? QColor(Qt::white) : rgba(tokens::kMuted, 0.8));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// ---- PlanCard

PlanCard::PlanCard(const Plan& plan, bool highlighted, bool busy, std::function<void()> onBuy,
                   QWidget* parent)
    : QWidget(parent),
      m_plan(plan),
      m_period(firstPeriodOf(plan)),
      m_highlighted(highlighted),
      m_busy(busy),
      m_onBuy(std::move(onBuy)) {
    installAccessible();
    setObjectName(QStringLiteral("planCard:%1").arg(plan.id));
    setAccessibleName(plan.name);
    setFocusPolicy(Qt::TabFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    column->addWidget(planCardHeader(plan, !hasPrice()));
    column->addWidget(priceBlock(plan, m_period));
    // Blank or whitespace-only content gets neither divider nor description.
    if (!plan.content.trimmed().isEmpty()) {
        auto* divider = new QWidget(this);
        divider->setFixedHeight(1);
        divider->setAutoFillBackground(true);
        QPalette pal = divider->palette();
        pal.setColor(QPalette::Window,
                     highlighted ? rgba(tokens::kBrandBlue, 0.25) : QColor(PlanContent::kDivider));
        divider->setPalette(pal);
        column->addWidget(divider);
        column->addWidget(new PlanContent(plan.content, this));
    }
    // Takes up the spare height when the grid stretches this card to its row's tallest, which
    // keeps the buy button at the foot.
    column->addStretch(1);
    m_buy = new BuyButton(this);
    m_buy->setObjectName(QStringLiteral("planBuy:%1").arg(plan.id));
    connect(m_buy, &QAbstractButton::clicked, this, &PlanCard::tap);
    column->addWidget(m_buy, 0, Qt::AlignHCenter);
    // Must come after m_buy is made, as setBusy() dereferences it; it also sets the button's first
    // enabled state.
    setBusy(busy);
    if (hasPrice()) setCursor(Qt::PointingHandCursor);
}

// canBuy() is read after m_busy changes, so leaving the busy state still doesn't enable the button
// of a card without a price.
void PlanCard::setBusy(bool busy) {
    m_busy = busy;
    m_buy->setEnabled(canBuy());
    m_buy->update();
}

// One gate for every way to buy: while busy, without a price or with an empty callback, nothing
// happens.
void PlanCard::tap() {
    if (canBuy() && m_onBuy) m_onBuy();
}

void PlanCard::mouseReleaseEvent(QMouseEvent* event) {
    // The release must land inside the card, so dragging off it before letting go cancels the
    // purchase.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
    QWidget::mouseReleaseEvent(event);
}

void PlanCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        tap();
        // Returning without the base call leaves the event accepted, so the key doesn't travel on
        // to the parent.
        return;
    }
    QWidget::keyPressEvent(event);
}

void PlanCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal border = m_highlighted ? 1.8 : 1;
    // A pen is centred on its path, so the box is pulled in by half the border: 0.9 px a side for
    // the 1.8 px highlight. Otherwise the outer half would be clipped by the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    painter.setPen(
        QPen(m_highlighted ? tokens::color(tokens::kBrandBlue) : tokens::color(tokens::kOutline),
             border));
    painter.setBrush(m_highlighted ? QColor(0xF2, 0xF6, 0xFD) : QColor(Qt::white));
    painter.drawRoundedRect(box, 20, 20);
}
