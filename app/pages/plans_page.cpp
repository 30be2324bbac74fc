/*
 * Lays out the plan list and runs loading and buying on it. Plain functions pick a plan's priced
 * periods, round monthly prices and place cards in a grid; PlanGrid applies that geometry.
 * PlansPage keeps plans, user info, hint and flags as fields, and rebuild() makes fresh widgets
 * from them. load() shows the spinner, fetches plans, rebuilds, then fetches the user info for the
 * balance card. buyPlan() holds m_buying for the length of a purchase. Both are coroutines, so
 * they check a QPointer to the page after waiting, and load() uses tickets to drop answers
 * overtaken by a newer load.
 */
#include "app/pages/plans_page.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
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

#include "app/account/plan_period_picker.h"
#include "app/account/purchase_flow.h"
#include "app/async/async.h"
#include "app/diag/diag_log.h"
#include "app/home/cards/brand_card.h"
#include "app/l10n/loc.h"
#include "app/pages/plans_parts.h"
#include "app/panel/v2board.h"
#include "app/ui/glass_busy.h"
#include "app/ui/glass_panel.h"
#include "app/ui/icons.h"
#include "app/ui/page_header.h"
#include "app/ui/relabel.h"
#include "app/ui/shell_chrome.h"
#include "app/ui/tokens.h"

namespace plans_page {

// Tries three columns, then two: n cards share the width left after n - 1 gaps, and each must get
// at least kMinCardWidth. One column is the fallback even when the width is below that.
int columnsFor(int width) {
    for (int n : {3, 2}) {
        if ((width - (n - 1) * kGap) / double(n) >= kMinCardWidth) return n;
    }
    return 1;
}

// Keeps the order of kPlanPeriods, which firstPeriodOf() relies on. A period counts when it has a
// price at all, so a price of 0 is included.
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
    // An unknown key gives 0, like a one-time price, and perMonthCents() then offers no monthly
    // figure.
    return kMonths.value(period, 0);
}

// Integer division rounded half away from zero. For 20000 cents over quarter_price, 20000 / 3 is
// 6666 with rest 2; 2 * 2 >= 3 adds one, giving 6667. For 10000 the rest is 1, so it stays 3333. A
// negative amount has a negative rest, hence the absolute value and the step of -1.
std::optional<qint64> perMonthCents(qint64 cents, const QString& period) {
    const qint64 months = monthsOf(period);
    // One month would only repeat the price, and 0 months must not reach the division below.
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

// Gives one rectangle per card in index order, which PlanGrid::resizeEvent() relies on, and the
// total height. heightOf(index, width) is asked for the height at the final card width. No cards
// gives an empty grid.
GridLayout layoutGrid(int width, int count, const std::function<int(int, int)>& heightOf) {
    GridLayout grid;
    if (count <= 0) return grid;
    // Never more columns than cards: two plans at a three-column width share it as two wider
    // cards.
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
        // A short last row is centred. With five cards in three columns the last two leave one
        // card and one gap free, so the row starts (w + kGap) / 2 in. The 0.5 threshold ignores
        // what floating-point rounding leaves over in a full row.
        const double lead = (width - (k * w + (k - 1) * kGap)) / 2;
        double x = lead > 0.5 ? lead : 0;
        for (int i = start; i < start + k; ++i) {
            // x is kept as a fraction and rounded only here, so the error doesn't add up along the
            // row.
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
using plans_parts::IconTile;
using plans_parts::plainLabel;
using plans_parts::rgba;

}  // namespace

// ---- PlanGrid

PlanGrid::PlanGrid(QList<PlanCard*> cards, QWidget* parent) : QWidget(parent), m_cards(cards) {
    setObjectName(QStringLiteral("planGrid"));
    // The grid has no layout: it owns the cards as children and places them itself in
    // resizeEvent().
    for (PlanCard* card : m_cards) card->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Shared by heightForWidth() and resizeEvent(), so the height promised to the parent layout
// matches where the cards go. A card without height-for-width, or one answering below 0, counts
// with its size hint.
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
    // The height depends on the width, so a new width can ask for another height; this has the
    // parent layout measure again.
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
    // An absent balance is shown as unreadable, not as 0, which would look like a real amount.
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
    // Index 0 is the spinner and index 1, added below, the list; rebuild() switches by these
    // numbers.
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
        // rebuild() reads its labels from loc again, but the hint is a stored value and has to be
        // renewed first.
        m_hint = relabel::again(m_hint);
        rebuild();
    });
    spawn(load());
}

PlansPage::~PlansPage() {
    // Runs while the toaster and its overlay both still exist: members go next, and child widgets
    // only after them, in QWidget's destructor.
    m_toaster.dispose();
}

PlanCard* PlansPage::cardOf(qint64 planId) const {
    return m_cardKeys.value(planId).data();
}

ToastFn PlansPage::toastFn() {
    // The function is handed to PurchaseFlow and may be called after the page is gone; the toast
    // is then dropped.
    QPointer<PlansPage> self(this);
    return [self](const LocText& text, bool error, bool success) {
        if (self) self->toast(text, error, success);
    };
}

void PlansPage::toast(const LocText& text, bool error, bool success) {
    m_toaster.show(text, error ? ToastKind::error : success ? ToastKind::success : ToastKind::info);
}

// Sets margins by width and by whether a bottom nav takes room: a narrow page gets 16, 12, 16 and
// 110 with the nav, 28 at the bottom without it.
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
    // Only a change between wide and compact needs new widgets, because the header differs; other
    // resizes just set the margins.
    if (!m_loading && wide() != m_builtWide) {
        rebuild();
    } else {
        applyPadding();
    }
}

void PlansPage::rebuild() {
    m_layers->setCurrentIndex(m_loading ? 0 : 1);
    // During a load the old content stays in the scroll area, hidden behind the spinner, until the
    // new one replaces it.
    if (m_loading) return;
    const AppLoc& l = loc::L();
    const int scrolled = m_scroll->verticalScrollBar()->value();
    m_builtWide = wide();
    // Both point into the content about to be replaced, so they are reset first. With no plans the
    // slot stays null, and rebuildBalance() does nothing.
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
            // The callback holds its own copy of the plan, so it doesn't depend on m_plans, which
            // a later load replaces. Passing m_buying keeps cards made in the middle of a purchase
            // switched off.
            auto* card =
                new PlanCard(plan, highlighted, m_buying, [this, plan] { spawn(buyPlan(plan)); });
            // If an id occurs twice, the first card keeps the entry, and scrollToHighlight() goes
            // to that one.
            if (!m_cardKeys.contains(plan.id)) m_cardKeys.insert(plan.id, card);
            cards << card;
        }
        column->addWidget(new PlanGrid(cards));
        column->addStretch(1);
        rebuildBalance();
    }
    applyPadding();
    // setWidget() would delete the old content at once. Taking it out first and using
    // deleteLater() lets a widget inside it finish the event it is handling.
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
    // m_cardKeys has one card for each id, so the grid's full list is walked too, to reach cards
    // that share an id. There is no grid without plans.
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
    // With a viewport of 600 at position 0, a card from 700 to 1000 gives 1000 - 600 = 400. For a
    // card taller than the viewport, such as 500 to 1300, the first step gives 700 and the second
    // pulls it back to 500, so its top edge wins.
    int target = bar->value();
    // Just into view, at the near edge.
    if (bottom > target + viewport) target = bottom - viewport;
    if (top < target) target = top;
    target = std::clamp(target, bar->minimum(), bar->maximum());
    if (target == bar->value()) return;
    // load() can ask twice, after the plans and after the balance card; a running animation is
    // stopped so that the new one starts from where the bar is now.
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
    // Stays empty on failure, while a loaded list with no plans is a value; the hint and
    // m_loadFailed below depend on the difference.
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
    // The plans are already on the page, so a failure here is only logged and leaves them and any
    // earlier balance in place.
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

// The plan is taken by value because the coroutine outlives the call: a reference to the card's
// copy could dangle once a rebuild deletes that card during a wait.
QCoro::Task<> PlansPage::buyPlan(Plan plan) {
    const QStringList periods = pricedPeriods(plan);
    // m_buying is set below without a wait in between, so a second tap finds it set and starts
    // nothing.
    if (m_buying || periods.isEmpty()) co_return;
    QPointer<PlansPage> self(this);
    setBuying(true);
    // An exception is held back until setBuying(false) has run, then rethrown to the caller;
    // otherwise the cards would stay disabled.
    std::exception_ptr failure;
    try {
        std::optional<QString> period;
        // A plan sold only by the year needs no choice. A single period of another kind still goes
        // through the picker.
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
