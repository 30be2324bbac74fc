#include "app/pages/plans_page.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <exception>

#include "app/account/plan_content_view.h"
#include "app/account/plan_period.h"
#include "app/account/plan_period_picker.h"
#include "app/account/purchase_flow.h"
#include "app/async/async.h"
#include "app/diag/diag_log.h"
#include "app/home/cards/brand_card.h"
#include "app/l10n/loc.h"
#include "app/panel/v2board.h"
#include "app/ui/glass_busy.h"
#include "app/ui/glass_panel.h"
#include "app/ui/icons.h"
#include "app/ui/page_header.h"
#include "app/ui/plain_label.h"
#include "app/ui/relabel.h"
#include "app/ui/shell_chrome.h"
#include "app/ui/tokens.h"

namespace plans_page {

int columnsFor(int width) {
    for (int n : {3, 2}) {
        if ((width - (n - 1) * kGap) / double(n) >= kMinCardWidth) return n;
    }
    return 1;
}

QStringList pricedPeriods(const Plan& plan) {
    QStringList periods;
    for (const PlanPeriod& period : kPlanPeriods) {
        const QString key = QString::fromLatin1(period.key);
        if (plan.price(key)) periods << key;
    }
    return periods;
}

QString firstPeriodOf(const Plan& plan) {
    const QStringList periods = pricedPeriods(plan);
    return periods.isEmpty() ? QString() : periods.first();
}

int monthsOf(const QString& period) {
    static const QMap<QString, int> kMonths = {{"month_price", 1},     {"quarter_price", 3},
                                               {"half_year_price", 6}, {"year_price", 12},
                                               {"two_year_price", 24}, {"three_year_price", 36},
                                               {"onetime_price", 0}};
    return kMonths.value(period, 0);
}

std::optional<qint64> perMonthCents(qint64 cents, const QString& period) {
    const qint64 months = monthsOf(period);
    if (months <= 1) return std::nullopt;
    qint64 whole = cents / months;
    const qint64 rest = cents % months;
    if (2 * (rest < 0 ? -rest : rest) >= months) whole += cents < 0 ? -1 : 1;
    return whole;
}

QString trafficText(const Plan& plan) {
    if (!plan.transferEnable) return {};
    const QString n = QString::number(*plan.transferEnable);
    const AppLoc& l = loc::L();
    switch (plan.reset()) {
        case PlanReset::monthly:
            return l.shopTrafficPerMonth(n);
        case PlanReset::yearly:
            return l.shopTrafficPerYear(n);
        case PlanReset::never:
            return l.shopTrafficTotal(n);
        case PlanReset::unknown:
            break;
    }
    return n + QStringLiteral("GB");
}

GridLayout layoutGrid(int width, int count, const std::function<int(int, int)>& heightOf) {
    GridLayout grid;
    if (count <= 0) return grid;
    grid.columns = std::clamp(columnsFor(width), 1, count);
    if (grid.columns == 1) {
        grid.cardWidth = width;
        int y = 0;
        for (int i = 0; i < count; ++i) {
            if (i > 0) y += kGap;
            const int h = heightOf(i, width);
            grid.cards << QRect(0, y, width, h);
            y += h;
        }
        grid.height = y;
        return grid;
    }
    const int columns = grid.columns;
    const double w = (width - (columns - 1) * kGap) / double(columns);
    grid.cardWidth = int(w);
    int y = 0;
    for (int start = 0; start < count; start += columns) {
        if (start > 0) y += kGap;
        const int k = std::min(columns, count - start);
        int rowHeight = 0;
        for (int i = start; i < start + k; ++i)
            rowHeight = std::max(rowHeight, heightOf(i, int(w)));
        const double lead = (width - (k * w + (k - 1) * kGap)) / 2;
        double x = lead > 0.5 ? lead : 0;
        for (int i = start; i < start + k; ++i) {
            grid.cards << QRect(int(x + 0.5), y, int(w), rowHeight);
            x += w + kGap;
        }
        y += rowHeight;
    }
    grid.height = y;
    return grid;
}

}  // namespace plans_page

namespace {

using namespace plans_page;

QColor rgba(QRgb value, qreal alpha = 1) {
    QColor c = tokens::color(value);
    c.setAlphaF(float(alpha));
    return c;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::ButtonText, color);
    widget->setPalette(pal);
}

QLabel* plainLabel(const QString& text, qreal size, int weight, const QColor& color,
                   QWidget* parent = nullptr) {
    auto* label = new glass::PlainLabel(text, parent);
    // Names and messages from the panel are never markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(tokens::font(size, QFont::Weight(weight)));
    setTextColor(label, color);
    return label;
}

// A glyph on a rounded tile.
class IconTile : public QWidget {
  public:
    IconTile(icons::Glyph glyph, QColor colour, int side, int glyphSize, bool round = false,
             QWidget* parent = nullptr)
        : QWidget(parent),
          m_glyph(glyph),
          m_colour(colour),
          m_glyphSize(glyphSize),
          m_round(round) {
        setFixedSize(side, side);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = m_colour;
        fill.setAlphaF(0.12f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        const qreal radius = m_round ? width() / 2.0 : 12;
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        const int g = m_glyphSize;
        icons::icon(m_glyph, m_colour, g)
            .paint(&painter, QRect((width() - g) / 2, (height() - g) / 2, g, g));
    }

  private:
    icons::Glyph m_glyph;
    QColor m_colour;
    int m_glyphSize;
    bool m_round;
};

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
        if (card()->hasPrice() && !card()->canBuy()) s.disabled = true;
        return s;
    }
    QStringList actionNames() const override {
        if (!card()->hasPrice()) return QAccessibleWidget::actionNames();
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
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

QAccessibleInterface* planCardAccessible(const QString& key, QObject* object) {
    if (key == QLatin1String("PlanCard") && object && object->isWidgetType())
        return new PlanCardAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

void installAccessible() {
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
    column->addStretch(1);
    m_buy = new BuyButton(this);
    m_buy->setObjectName(QStringLiteral("planBuy:%1").arg(plan.id));
    connect(m_buy, &QAbstractButton::clicked, this, &PlanCard::tap);
    column->addWidget(m_buy, 0, Qt::AlignHCenter);
    setBusy(busy);
    if (hasPrice()) setCursor(Qt::PointingHandCursor);
}

void PlanCard::setBusy(bool busy) {
    m_busy = busy;
    m_buy->setEnabled(canBuy());
    m_buy->update();
}

void PlanCard::tap() {
    if (canBuy() && m_onBuy) m_onBuy();
}

void PlanCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
    QWidget::mouseReleaseEvent(event);
}

void PlanCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PlanCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal border = m_highlighted ? 1.8 : 1;
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    painter.setPen(
        QPen(m_highlighted ? tokens::color(tokens::kBrandBlue) : tokens::color(tokens::kOutline),
             border));
    painter.setBrush(m_highlighted ? QColor(0xF2, 0xF6, 0xFD) : QColor(Qt::white));
    painter.drawRoundedRect(box, 20, 20);
}

// ---- PlanGrid

PlanGrid::PlanGrid(QList<PlanCard*> cards, QWidget* parent) : QWidget(parent), m_cards(cards) {
    setObjectName(QStringLiteral("planGrid"));
    for (PlanCard* card : m_cards) card->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

GridLayout PlanGrid::layoutFor(int width) const {
    return layoutGrid(width, int(m_cards.size()), [this](int index, int cardWidth) {
        PlanCard* card = m_cards.at(index);
        const int h = card->hasHeightForWidth() ? card->heightForWidth(cardWidth) : -1;
        return h >= 0 ? h : card->sizeHint().height();
    });
}

int PlanGrid::heightForWidth(int width) const {
    return layoutFor(width).height;
}

QSize PlanGrid::sizeHint() const {
    const int w = width() > 0 ? width() : 640;
    return {w, heightForWidth(w)};
}

void PlanGrid::resizeEvent(QResizeEvent*) {
    const GridLayout grid = layoutFor(width());
    for (int i = 0; i < m_cards.size(); ++i) m_cards.at(i)->setGeometry(grid.cards.at(i));
    if (grid.height != height()) updateGeometry();
}

// ---- PlansEmptyView

PlansEmptyView::PlansEmptyView(const LocText& hint, bool failed, std::function<void()> onRetry,
                               QWidget* parent)
    : QWidget(parent), m_failed(failed) {
    setObjectName(QStringLiteral("plansEmpty"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(14);
    column->addStretch(1);
    const QColor colour =
        failed ? tokens::color(tokens::kWarningAmber) : tokens::color(tokens::kBrandBlue);
    column->addWidget(
        new IconTile(failed ? icons::Glyph::error : icons::Glyph::plans, colour, 72, 34, true), 0,
        Qt::AlignHCenter);
    m_hint = plainLabel(hint.isEmpty() ? loc::L().shopNoPlansHint() : hint, 14, QFont::Medium,
                        failed ? colour : tokens::color(tokens::kMuted));
    m_hint->setObjectName(QStringLiteral("plansEmptyHint"));
    m_hint->setWordWrap(true);
    m_hint->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_hint);
    auto* retry = new QPushButton(loc::L().refresh(), this);
    retry->setObjectName(QStringLiteral("plansEmptyRetry"));
    retry->setFlat(true);
    retry->setCursor(Qt::PointingHandCursor);
    retry->setFont(tokens::font(14, QFont::DemiBold));
    retry->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent;"
                                        " padding: 8px 16px; color: %1; }")
                             .arg(tokens::color(tokens::kBrandBlue).name()));
    connect(retry, &QPushButton::clicked, this, [onRetry] {
        if (onRetry) onRetry();
    });
    column->addWidget(retry, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

QString PlansEmptyView::hint() const {
    return m_hint->text();
}

// ---- BalanceCard

BalanceCard::BalanceCard(const UserInfo& info, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("balanceCard"));
    const AppLoc& l = loc::L();
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(new IconTile(icons::Glyph::wallet, tokens::color(tokens::kBrandBlue), 44, 22));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(
        plainLabel(l.shopBalanceTitle(), 13, QFont::DemiBold, tokens::color(tokens::kMuted)));
    if (info.balance) {
        m_amount = plainLabel(v2board::yuanText(*info.balance), 24, QFont::Bold,
                              tokens::color(tokens::kInk));
    } else {
        m_amount = plainLabel(l.shopAmountUnreadable(), 13.5, QFont::Medium,
                              tokens::color(tokens::kWarningAmber));
        m_amount->setWordWrap(true);
    }
    m_amount->setObjectName(QStringLiteral("balanceAmount"));
    texts->addWidget(m_amount);
    row->addLayout(texts, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new BrandCard(body, 18));
}

QString BalanceCard::amountText() const {
    return m_amount->text();
}

namespace {

QWidget* onePlanPerAccountNotice() {
    const AppLoc& l = loc::L();
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("onePlanNotice"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    const QColor amber = tokens::color(tokens::kWarningAmber);
    row->addWidget(new IconTile(icons::Glyph::error, amber, 36, 20), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    // A one-line title would hold the whole page wider than a narrow window.
    QLabel* title = plainLabel(l.shopOnePlanTitle(), 14, QFont::Bold, amber);
    title->setObjectName(QStringLiteral("onePlanTitle"));
    title->setWordWrap(true);
    texts->addWidget(title);
    QLabel* body =
        plainLabel(l.shopOnePlanBody(), 13, QFont::Normal, tokens::color(tokens::kMuted));
    body->setWordWrap(true);
    texts->addWidget(body);
    row->addLayout(texts, 1);
    glass::GlassPanelOptions options;
    options.padding = QMargins(16, 14, 16, 14);
    options.radius = 18;
    options.borderColor = rgba(tokens::kWarningAmber, 0.35);
    return new GlassPanel(box, options);
}

QWidget* sectionTitle(const QString& text) {
    QLabel* title = plainLabel(text, 17, QFont::Bold, tokens::color(tokens::kInk));
    title->setObjectName(QStringLiteral("plansSection"));
    return title;
}

}  // namespace

// ---- PlansPage

PlansPage::PlansPage(qint64 highlightPlanId, QWidget* parent)
    : QWidget(parent),
      m_highlightPlanId(highlightPlanId),
      m_toaster([this] {
          if (m_toastOverlay) m_toastOverlay->sync();
      }),
      m_layers(new QStackedLayout(this)),
      m_scroll(new QScrollArea(this)),
      m_scrollAnimation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("plansPage"));
    m_layers->setStackingMode(QStackedLayout::StackOne);
    auto* spinnerPage = new QWidget(this);
    spinnerPage->setObjectName(QStringLiteral("plansLoading"));
    auto* centre = new QVBoxLayout(spinnerPage);
    centre->addWidget(glass::spinner(32), 0, Qt::AlignCenter);
    m_layers->addWidget(spinnerPage);
    m_scroll->setObjectName(QStringLiteral("plansList"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    m_layers->addWidget(m_scroll);
    m_scrollAnimation->setDuration(240);
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(
        m_scrollAnimation, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& value) { m_scroll->verticalScrollBar()->setValue(value.toInt()); });
    m_toastOverlay = new ToastOverlay(this, &m_toaster);
    if (ShellChrome* chrome = ShellChrome::of(this))
        connect(chrome, &ShellChrome::hasBottomNavChanged, this, &PlansPage::applyPadding);
    rebuild();
    relabel::onChange(this, [this] {
        m_hint = relabel::again(m_hint);
        rebuild();
    });
    spawn(load());
}

PlansPage::~PlansPage() {
    m_toaster.dispose();
}

PlanCard* PlansPage::cardOf(qint64 planId) const {
    return m_cardKeys.value(planId).data();
}

ToastFn PlansPage::toastFn() {
    QPointer<PlansPage> self(this);
    return [self](const LocText& text, bool error, bool success) {
        if (self) self->toast(text, error, success);
    };
}

void PlansPage::toast(const LocText& text, bool error, bool success) {
    m_toaster.show(text, error ? ToastKind::error : success ? ToastKind::success : ToastKind::info);
}

void PlansPage::applyPadding() {
    if (!m_content) return;
    const bool isWide = wide();
    const int side = isWide ? 28 : 16;
    const int top = isWide ? 22 : 12;
    const int bottom = ShellChrome::hasBottomNavOf(this) ? 110 : 28;
    m_content->setContentsMargins(side, top, side, bottom);
}

void PlansPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!m_loading && wide() != m_builtWide) {
        rebuild();
    } else {
        applyPadding();
    }
}

void PlansPage::rebuild() {
    m_layers->setCurrentIndex(m_loading ? 0 : 1);
    if (m_loading) return;
    const AppLoc& l = loc::L();
    const int scrolled = m_scroll->verticalScrollBar()->value();
    m_builtWide = wide();
    m_cardKeys.clear();
    m_balanceSlot = nullptr;
    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(m_content);
    column->setSpacing(18);

    auto* refresh = new QToolButton;
    refresh->setObjectName(QStringLiteral("plansRefresh"));
    relabel::keepTip(refresh, l.refresh());
    relabel::keepName(refresh, l.refresh());
    refresh->setAutoRaise(true);
    refresh->setCursor(Qt::PointingHandCursor);
    refresh->setIcon(icons::icon(icons::Glyph::replay, tokens::color(tokens::kBrandBlue), 22));
    refresh->setIconSize(QSize(22, 22));
    refresh->setFixedSize(40, 40);
    connect(refresh, &QToolButton::clicked, this, [this] { spawn(load()); });
    if (m_builtWide) {
        column->addWidget(
            new PageHeader(l.shopPlansTitle(), l.shopPlansSubtitle(), nullptr, refresh));
    } else {
        auto* header = new QWidget;
        auto* headerColumn = new QVBoxLayout(header);
        headerColumn->setContentsMargins(0, 0, 0, 0);
        headerColumn->setSpacing(4);
        auto* titleRow = new QHBoxLayout;
        QLabel* title =
            plainLabel(l.shopPlansTitle(), 22, QFont::Bold, tokens::color(tokens::kInk));
        titleRow->addWidget(title, 1);
        titleRow->addWidget(refresh);
        headerColumn->addLayout(titleRow);
        QLabel* subtitle =
            plainLabel(l.shopPlansSubtitle(), 13, QFont::Normal, tokens::color(tokens::kMuted));
        subtitle->setWordWrap(true);
        subtitle->setMaximumHeight(subtitle->fontMetrics().lineSpacing() * 2 + 2);
        headerColumn->addWidget(subtitle);
        column->addWidget(header);
    }

    if (m_plans.isEmpty()) {
        auto* empty = new PlansEmptyView(m_hint, m_loadFailed, [this] { spawn(load()); });
        empty->setMinimumHeight(window()->height() / 2);
        column->addWidget(empty, 1);
    } else {
        auto* balance = new QWidget;
        m_balanceSlot = new QVBoxLayout(balance);
        m_balanceSlot->setContentsMargins(0, 0, 0, 0);
        column->addWidget(balance);
        column->addWidget(onePlanPerAccountNotice());
        column->addWidget(sectionTitle(l.shopSectionChoosePlan()));
        QList<PlanCard*> cards;
        for (const Plan& plan : m_plans) {
            const bool highlighted = m_highlightPlanId > 0 && plan.id == m_highlightPlanId;
            auto* card =
                new PlanCard(plan, highlighted, m_buying, [this, plan] { spawn(buyPlan(plan)); });
            if (!m_cardKeys.contains(plan.id)) m_cardKeys.insert(plan.id, card);
            cards << card;
        }
        column->addWidget(new PlanGrid(cards));
        column->addStretch(1);
        rebuildBalance();
    }
    applyPadding();
    QWidget* old = m_scroll->takeWidget();
    m_scroll->setWidget(m_content);
    // setWidget turns the fill on; the page's background shows through.
    m_content->setAutoFillBackground(false);
    if (old) old->deleteLater();
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

void PlansPage::rebuildBalance() {
    if (!m_balanceSlot) return;
    while (QLayoutItem* item = m_balanceSlot->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    if (m_userInfo) m_balanceSlot->addWidget(new BalanceCard(*m_userInfo));
}

void PlansPage::setBuying(bool buying) {
    m_buying = buying;
    for (const QPointer<PlanCard>& card : m_cardKeys) {
        if (card) card->setBusy(buying);
    }
    if (auto* grid = m_content ? m_content->findChild<PlanGrid*>() : nullptr) {
        for (PlanCard* card : grid->cards()) card->setBusy(buying);
    }
}

void PlansPage::scrollToHighlight() {
    PlanCard* card = cardOf(m_highlightPlanId);
    if (!card) return;
    // The cards have their places only once the pending layouts ran.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const QPoint inContent = card->mapTo(m_content, QPoint(0, 0));
    const int viewport = m_scroll->viewport()->height();
    const int top = inContent.y();
    const int bottom = top + card->height();
    int target = bar->value();
    // Just into view, at the near edge.
    if (bottom > target + viewport) target = bottom - viewport;
    if (top < target) target = top;
    target = std::clamp(target, bar->minimum(), bar->maximum());
    if (target == bar->value()) return;
    m_scrollAnimation->stop();
    m_scrollAnimation->setStartValue(bar->value());
    m_scrollAnimation->setEndValue(target);
    m_scrollAnimation->start();
}

QCoro::Task<> PlansPage::load() {
    QPointer<PlansPage> self(this);
    const AnswerOrder::Ticket ticket = m_answers.begin();
    m_loading = true;
    m_hint.clear();
    rebuild();
    std::optional<QList<Plan>> result;
    try {
        auto fetching = V2Board::fetchPlansOrNull();
        const PanelList<Plan> list = co_await std::move(fetching);
        if (list.isLoaded()) {
            result = list.items;
        } else if (list.isBroken()) {
            DiagLog::add(QStringLiteral("套餐页: 拉套餐列表失败 ") + list.error);
        }
    } catch (const std::exception& error) {
        DiagLog::add(QStringLiteral("套餐页: 拉套餐列表失败 ") + QString::fromUtf8(error.what()));
    }
    // A later load's answer is on the page or on its way: it ends the spinner.
    if (!self || !m_answers.accept(ticket)) co_return;
    m_loadFailed = !result;
    m_plans = result.value_or(QList<Plan>());
    m_loading = false;
    const AppLoc& l = loc::L();
    m_hint = !result             ? l.shopPlansLoadFailed()
             : m_plans.isEmpty() ? l.shopNoPlansHint()
                                 : LocText();
    rebuild();
    if (m_highlightPlanId > 0) {
        // After the next frame, once the cards have their places.
        QTimer::singleShot(0, this, [this] { scrollToHighlight(); });
    }
    try {
        const AnswerOrder::Ticket asked = m_infoAnswers.begin();
        auto asking = V2Board::userInfo(false);
        const std::optional<UserInfo> info = co_await std::move(asking);
        if (self && info && m_infoAnswers.accept(asked)) {
            m_userInfo = info;
            rebuildBalance();
            // The balance card pushed the cards down.
            if (m_highlightPlanId > 0) QTimer::singleShot(0, this, [this] { scrollToHighlight(); });
        }
    } catch (const std::exception& error) {
        DiagLog::add(QStringLiteral("套餐页: 拉用户信息失败 ") + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> PlansPage::buyPlan(Plan plan) {
    const QStringList periods = pricedPeriods(plan);
    if (m_buying || periods.isEmpty()) co_return;
    QPointer<PlansPage> self(this);
    setBuying(true);
    std::exception_ptr failure;
    try {
        std::optional<QString> period;
        if (periods.size() == 1 && periods.first() == QLatin1String("year_price")) {
            period = periods.first();
        } else {
            auto picking = plan_period_picker::showPlanPeriodPicker(this, plan);
            period = co_await std::move(picking);
        }
        if (period && self && plan.price(*period)) {
            auto buying = PurchaseFlow::buy(this, *period, plan, toastFn());
            co_await std::move(buying);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) setBuying(false);
    if (failure) std::rethrow_exception(failure);
}
