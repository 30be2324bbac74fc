/*
 * Lists the account's orders and lets the user pay or cancel the unpaid ones. OrdersPageState
 * keeps the orders, a message and the loading and failed flags; load() fills them from V2Board,
 * and rebuild() makes the whole content anew from them. Paying, and a cancel that was not refused,
 * end in another load(), so the list shows what the panel answers and is not edited locally.
 * Overlapping loads are sorted out by tickets and by the V2Board::ordersCleared counter. The
 * coroutines hold a weak pointer to the widget and check it after a wait before touching members.
 */
#include "app/pages/orders_page.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/account/purchase_flow.h"
#include "app/async/answer_order.h"
#include "app/async/async.h"
#include "app/diag/diag_log.h"
#include "app/home/cards/brand_card.h"
#include "app/l10n/loc.h"
#include "app/panel/v2board.h"
#include "app/ui/card_text.h"
#include "app/ui/glass_busy.h"
#include "app/ui/glass_decor.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/glass_route.h"
#include "app/ui/glyph_icon.h"
#include "app/ui/icons.h"
#include "app/ui/layout.h"
#include "app/ui/page_header.h"
#include "app/ui/plain_label.h"
#include "app/ui/pull_to_refresh.h"
#include "app/ui/relabel.h"
#include "app/ui/tokens.h"

namespace {

// The format is set to plain text before the text itself, so markup characters in a message are
// shown as written and not taken for rich text.
QLabel* plainLabel(const QString& text, const QFont& font, QColor color) {
    auto* l = new glass::PlainLabel;
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

// The callback must hold a function: the click calls it without a check.
QToolButton* refreshGlyphButton(std::function<void()> onRefresh) {
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("ordersRefresh"));
    relabel::keepTip(button, loc::L().refresh());
    relabel::keepName(button, loc::L().refresh());
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(38, 38);
    button->setIcon(icons::icon(icons::Glyph::replay, tokens::color(tokens::kBrandBlue), 22));
    button->setIconSize(QSize(22, 22));
    QObject::connect(button, &QToolButton::clicked, button, [onRefresh] { onRefresh(); });
    return button;
}

// The status pill: the colour on a 14 % tint of itself.
class StatusBadge : public QWidget {
  public:
    // The text is painted and not held by a child label, so it is also given as the accessible
    // name and, with the colour, as properties that can be read from outside.
    StatusBadge(const QString& text, QColor color) : m_text(text), m_color(color) {
        setObjectName(QStringLiteral("orderStatus"));
        setAccessibleName(text);
        setFont(tokens::font(12, QFont::Bold));
        setProperty("statusText", text);
        setProperty("statusColor", color);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // Leaves 10 px at either side and 4 above and below: a text 40 wide gives a badge 60 wide. The
    // size policy is fixed, so the layout keeps exactly this size.
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(m_text) + 20, fm.height() + 8};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor tint = m_color;
        tint.setAlphaF(0.14f);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        // A radius of half the height turns the short sides into half circles, whatever the font's
        // height.
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.setPen(m_color);
        p.drawText(rect(), Qt::AlignCenter, m_text);
    }

  private:
    QString m_text;
    QColor m_color;
};

// A network glyph struck through, for the failed empty view.
class OfflineGlyph : public QWidget {
  public:
    // The two children lie on top of each other, which a box layout would not allow, so they are
    // placed by hand. The slash is raised because it has to cover the icon.
    explicit OfflineGlyph(int size) {
        setFixedSize(size, size);
        auto* icon = new GlyphIcon(GlyphIcon::Extra::network, tokens::color(tokens::kWarningAmber),
                                   size, this);
        icon->setGeometry(0, 0, size, size);
        auto* slash = new Slash(this);
        slash->setGeometry(0, 0, size, size);
        slash->raise();
    }

  private:
    class Slash : public QWidget {
      public:
        using QWidget::QWidget;

      protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            // The wide white line goes first and the amber one over it, which leaves 1.5 px of
            // white on either side and parts the slash from the icon. At size 36 it runs from 4.32
            // to 31.68 on both axes.
            p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
            const qreal s = width();
            p.drawLine(QPointF(s * 0.12, s * 0.12), QPointF(s * 0.88, s * 0.88));
            p.setPen(QPen(tokens::color(tokens::kWarningAmber), 2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(s * 0.12, s * 0.12), QPointF(s * 0.88, s * 0.88));
        }
    };
};

// The pay button: white bold text on the accent gradient.
class PayButton : public QPushButton {
  public:
    explicit PayButton(const QString& text) : QPushButton(text) {
        setObjectName(QStringLiteral("orderPay"));
        setCursor(Qt::PointingHandCursor);
        setFont(tokens::font(14, QFont::Bold));
        setMinimumHeight(36);
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 32, 36}; }

  protected:
    // Draws the button entirely by itself, without the style's painting. The pressed shade goes
    // between the gradient and the text, so the text stays pure white.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        glass::paintBox(p, QRectF(rect()), glass::accentDeco(12));
        p.setPen(Qt::NoPen);
        if (isDown()) {
            p.setBrush(QColor(0, 0, 0, 30));
            p.drawRoundedRect(QRectF(rect()), 12, 12);
        }
        p.setPen(Qt::white);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

QWidget* metaRow(icons::Glyph glyph, const QString& text, const QString& name) {
    auto* row = new QWidget;
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    l->addWidget(new GlyphIcon(glyph, tokens::color(tokens::kMuted), 14));
    auto* t = new CardText(text, tokens::font(12), tokens::color(tokens::kMuted));
    t->setObjectName(name);
    l->addWidget(t, 1);
    return row;
}

// Builds the card of one order. The callbacks are used for status 0 alone; an order with another
// status gets no buttons. Both must hold functions, as the clicks call them unchecked.
QWidget* orderCard(const Order& order, std::function<void()> onPay,
                   std::function<void()> onCancel) {
    const AppLoc& l = loc::L();
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);

    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    head->addWidget(
        new CardText(order.planName, tokens::font(16, QFont::Black), tokens::color(tokens::kInk)),
        1);
    head->addWidget(new StatusBadge(order.statusText(l), orders_page::statusColor(order.status)));
    col->addLayout(head);

    auto* amount = new QHBoxLayout;
    amount->setSpacing(6);
    amount->addWidget(
        plainLabel(l.shopAmountLabel(), tokens::font(13), tokens::color(tokens::kMuted)));
    // An order without a readable amount gets a small muted note in place of a figure, so it is
    // not mistaken for a price of zero. The note may wrap; a figure stays on one line.
    QLabel* value =
        order.totalAmount
            ? plainLabel(v2board::yuanText(*order.totalAmount), tokens::font(19, QFont::Black),
                         tokens::color(tokens::kInk))
            : plainLabel(l.shopAmountUnreadable(), tokens::font(12), tokens::color(tokens::kMuted));
    value->setObjectName(QStringLiteral("orderAmount"));
    value->setWordWrap(!order.totalAmount);
    amount->addWidget(value, 1);
    col->addLayout(amount);

    // Leaves the row out when the time is absent or 0. orders_page::date() returns an empty text
    // for both, which would leave a clock with nothing beside it.
    if (order.createdAt && *order.createdAt != 0)
        col->addWidget(metaRow(icons::Glyph::clock, orders_page::date(order.createdAt),
                               QStringLiteral("orderDate")));
    col->addWidget(metaRow(icons::Glyph::tag, order.tradeNo, QStringLiteral("orderTradeNo")));

    if (order.status == 0) {
        auto* actions = new QHBoxLayout;
        actions->setSpacing(8);
        actions->addStretch(1);
        auto* cancel = new QPushButton(l.cancel());
        cancel->setObjectName(QStringLiteral("orderCancel"));
        cancel->setFlat(true);
        cancel->setCursor(Qt::PointingHandCursor);
        cancel->setStyleSheet(QStringLiteral(
            "QPushButton{color:#667485;border:none;padding:6px 12px;font-weight:600;}"
            "QPushButton:hover{color:#253547;}"));
        QObject::connect(cancel, &QPushButton::clicked, cancel, [onCancel] { onCancel(); });
        auto* pay = new PayButton(l.shopContinuePay());
        QObject::connect(pay, &QPushButton::clicked, pay, [onPay] { onPay(); });
        actions->addWidget(cancel);
        actions->addWidget(pay);
        col->addLayout(actions);
    }
    auto* card = new BrandCard(body, 18);
    // The trade number is part of the object name and also a property, so the card of a given
    // order can be found among the others.
    card->setObjectName(QStringLiteral("orderCard:") + order.tradeNo);
    card->setProperty("tradeNo", order.tradeNo);
    return card;
}

// Serves both an empty list and a failed load; `failed` picks the glyph and the text colour. An
// empty message falls back to the text for no orders.
QWidget* emptyView(const QString& message, bool failed, int minHeight) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("ordersEmpty"));
    box->setProperty("failed", failed);
    box->setMinimumHeight(minHeight);
    auto* col = new QVBoxLayout(box);
    col->setSpacing(14);
    col->addStretch(1);
    auto* disc = new QWidget;
    // The radius of 37 is half of 74, which makes the tile a circle, and margins of 19 leave 74 -
    // 38 = 36 for the glyph.
    disc->setFixedSize(74, 74);
    disc->setAttribute(Qt::WA_StyledBackground);
    disc->setStyleSheet(QStringLiteral("background:white;border-radius:37px;"));
    auto* discLayout = new QVBoxLayout(disc);
    discLayout->setContentsMargins(19, 19, 19, 19);
    if (failed) {
        discLayout->addWidget(new OfflineGlyph(36));
    } else {
        discLayout->addWidget(
            new GlyphIcon(icons::Glyph::orders, tokens::color(tokens::kBrandBlue), 36));
    }
    col->addWidget(disc, 0, Qt::AlignHCenter);
    auto* text =
        plainLabel(message.isEmpty() ? loc::L().shopOrdersEmpty() : message, tokens::font(14),
                   tokens::color(failed ? tokens::kWarningAmber : tokens::kMuted));
    text->setObjectName(QStringLiteral("ordersEmptyText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    col->addWidget(text);
    col->addStretch(1);
    return box;
}

QWidget* messageBanner(const QString& text) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("ordersBanner"));
    box->setAttribute(Qt::WA_StyledBackground);
    // The rule is tied to the object name, so the fill and the rounded corners do not pass down to
    // the icon and the label inside.
    box->setStyleSheet(QStringLiteral("#ordersBanner{background:#E5EEFC;border-radius:12px;}"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    // Aligned to the top so that the icon stays beside the first line when the text wraps.
    row->addWidget(new GlyphIcon(icons::Glyph::info, tokens::color(tokens::kBrandBlue), 18), 0,
                   Qt::AlignTop);
    auto* label = plainLabel(text, tokens::font(13), tokens::color(tokens::kBrandBlue));
    label->setObjectName(QStringLiteral("ordersBannerText"));
    label->setWordWrap(true);
    row->addWidget(label, 1);
    return box;
}

}  // namespace

namespace orders_page {

// Measures the window of `context`, because the header being built has no size yet. A null context
// counts as width 0 and gives the narrow form.
QWidget* ordersHeader(const QWidget* context, std::function<void()> onRefresh) {
    const AppLoc& l = loc::L();
    const int width = context && context->window() ? context->window()->width() : 0;
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("ordersHeader"));
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    if (width >= OrdersPageState::kWideFrom) {
        // Moving the callback here and again further down is fine, since this branch returns and
        // just one of the two moves runs.
        col->addWidget(new PageHeader(l.shopOrdersTitle(), l.shopOrdersSubtitle(), nullptr,
                                      refreshGlyphButton(std::move(onRefresh))));
        col->addSpacing(20);
        return box;
    }
    auto* row = new QHBoxLayout;
    row->addWidget(new CardText(l.shopOrdersTitle(), tokens::font(22, QFont::Black),
                                tokens::color(tokens::kInk)),
                   1);
    row->addWidget(refreshGlyphButton(std::move(onRefresh)));
    col->addLayout(row);
    auto* sub = plainLabel(l.shopOrdersSubtitle(), tokens::font(13), tokens::color(tokens::kMuted));
    sub->setWordWrap(true);
    // Limits the subtitle to two lines with 2 px to spare: a line spacing of 16 gives 34.
    sub->setMaximumHeight(sub->fontMetrics().lineSpacing() * 2 + 2);
    col->addWidget(sub);
    col->addSpacing(14);
    return box;
}

// Takes seconds since the epoch and gives local time. Absent and 0 both mean no date; 86400 reads
// 1970-01-02 00:00 where local time is UTC.
QString date(std::optional<qint64> seconds) {
    if (!seconds || *seconds == 0) return {};
    return QDateTime::fromSecsSinceEpoch(*seconds).toLocalTime().toString(
        QStringLiteral("yyyy-MM-dd HH:mm"));
}

// A status without a case of its own, 2 for instance, gets the muted colour, so an unfamiliar
// value from the panel still has a badge.
QColor statusColor(qint64 status) {
    switch (status) {
        case 0:
            return tokens::color(tokens::kWarningAmber);
        case 1:
            return tokens::color(tokens::kBrandBlue);
        case 3:
            return tokens::color(tokens::kSuccessGreen);
        default:
            return tokens::color(tokens::kMuted);
    }
}

}  // namespace orders_page

OrdersPageState::OrdersPageState(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ordersPage"));
    // The overlay is made further down because it needs the toaster, so the callback checks for it
    // first.
    m_toaster = std::make_unique<ToastController>([this] {
        if (m_toastOverlay) m_toastOverlay->sync();
    });
    m_spinner = new QWidget(this);
    auto* spinLayout = new QVBoxLayout(m_spinner);
    spinLayout->addWidget(glass::spinner(32), 0, Qt::AlignCenter);
    m_spinner->setObjectName(QStringLiteral("ordersSpinner"));
    m_scroll = verticalScroll(this);
    m_scroll->setObjectName(QStringLiteral("ordersScroll"));
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_spinner);
    layout->addWidget(m_scroll);
    m_pull = new PullToRefresh(m_scroll, [this] { return load(); });
    m_toastOverlay = new ToastOverlay(this, m_toaster.get());
    rebuild();
    // A language change asks the panel for nothing: the message is translated first, because
    // rebuild() reads it, and the orders already held are drawn again.
    relabel::onChange(this, [this] {
        m_message = relabel::again(m_message);
        rebuild();
    });
    // A QCoro task starts running when it is called, so load() has set its flags and shown the
    // spinner before it first waits for an answer.
    spawn(load());
}

// The toaster's callback captures this object. It is disposed here, in the body, while the members
// and the child widgets still exist.
OrdersPageState::~OrdersPageState() {
    m_toaster->dispose();
}

// `error` wins when both flags are set; with neither the toast is plain information.
void OrdersPageState::toast(const LocText& text, bool error, bool success) {
    m_toaster->show(text, error     ? ToastKind::error
                          : success ? ToastKind::success
                                    : ToastKind::info);
}

// Fetches the orders and puts the answer into the fields that rebuild() reads. It shows the
// spinner at once, and an answer that has been overtaken in the meantime is dropped without
// touching the list.
QCoro::Task<> OrdersPageState::load() {
    QPointer<OrdersPageState> self(this);
    // The ticket and the counter are both taken before the wait, since they record the state of
    // things this request was sent in.
    const AnswerOrder::Ticket ticket = m_answers.begin();
    const int clearedAtStart = V2Board::ordersCleared;
    // Noted at the start and not on arrival: if the cache is emptied while the answer is under
    // way, showEvent() still sees a difference and loads again.
    m_loadedAtClear = clearedAtStart;
    m_loading = true;
    rebuild();
    // Stays empty for a broken answer, for one that is not loaded and for an exception, so all
    // three end in the same failure branch below. An empty list is a result and not a failure.
    std::optional<QList<Order>> result;
    try {
        PanelList<Order> list = co_await V2Board::fetchOrdersOrNull();
        if (list.isBroken()) {
            DiagLog::add(QStringLiteral("订单页: 加载失败 ") + list.error);
        } else if (list.isLoaded()) {
            result = list.items;
        }
    } catch (const std::exception& e) {
        DiagLog::add(QStringLiteral("订单页: 加载失败 ") + QString::fromUtf8(e.what()));
    }
    // The page may have been destroyed during the wait, so this comes before the first use of a
    // member.
    if (!self) co_return;
    // An order placed or cancelled since this load began may be missing from its answer, and a
    // later load's answer is newer still: neither is replaced by this one.
    if (V2Board::ordersCleared != clearedAtStart || !m_answers.accept(ticket)) {
        // Just the newest load tries again, and the older ones leave. Say loads 1 and 2 are
        // waiting when an order is cancelled: both see that the counter moved, 1 returns and 2
        // fetches anew. The spinner stays until an answer is taken.
        if (m_answers.newest(ticket)) co_await load();
        co_return;
    }
    m_loading = false;
    if (!result) {
        // m_orders is left as it was: after a failed refresh the earlier orders stay on screen
        // with the message above them, and with no orders the failed empty view appears.
        m_failed = true;
        m_message = loc::L().shopOrdersLoadFailed();
    } else {
        m_failed = false;
        m_orders = *result;
        // A list with orders also clears the message left by an earlier failure or cancel.
        m_message = m_orders.isEmpty() ? loc::L().shopOrdersEmpty() : LocText();
    }
    rebuild();
}

// Asks for confirmation, sends the request and then reads the list again. The order is taken by
// value because m_orders can be replaced during any of the waits.
QCoro::Task<> OrdersPageState::cancel(Order order) {
    QPointer<OrdersPageState> self(this);
    const AppLoc& l = loc::L();
    const QString tradeNo = order.tradeNo;
    std::function<QWidget*(glass::DialogRoute&)> builder = [tradeNo](glass::DialogRoute& route) {
        const AppLoc& t = loc::L();
        auto* dialog = new glass::GlassDialog(
            t.shopCancelOrder(), glass::GlassDialog::text(t.shopCancelOrderConfirm(tradeNo)),
            {{t.shopThinkAgain(), [&route] { route.close(false); }, false, false},
             {t.shopCancelOrder(), [&route] { route.close(true); }, false, true}});
        dialog->setObjectName(QStringLiteral("cancelOrderDialog"));
        dialog->setActionNames(
            {QStringLiteral("cancelOrderKeep"), QStringLiteral("cancelOrderConfirm")});
        return dialog;
    };
    auto asked = glass::showGlassDialog(this, builder);
    const std::optional<QVariant> answer = co_await std::move(asked);
    if (!self) co_return;
    // Anything but a clear yes leaves the order alone, including a dialog closed without an
    // answer.
    if (!answer || !answer->isValid() || answer->toBool() != true) co_return;
    auto request = V2Board::cancelOrder(tradeNo);
    const V2Board::CancelOutcome outcome = co_await std::move(request);
    if (!self) co_return;
    // A refusal needs no reload: the orders stay as they are and the message appears above them.
    if (outcome == V2Board::CancelOutcome::refused) {
        m_message = l.shopCancelFailed();
        rebuild();
        co_return;
    }
    // The cancel emptied the cache: this load asks the panel.
    co_await load();
    // After a confirmed cancel the fresh list is enough. What follows handles an outcome that is
    // neither refused nor confirmed, and it relies on load() having been awaited, as it reads the
    // fields load() leaves behind.
    if (!self || outcome == V2Board::CancelOutcome::cancelled) co_return;
    // No answer came back: the list just read says what became of the order.
    const auto shown = std::find_if(m_orders.begin(), m_orders.end(),
                                    [&](const Order& o) { return o.tradeNo == tradeNo; });
    // A failed load or a missing order leaves the outcome open, and status 0 means the order is
    // still unpaid. Any other status speaks for itself in the list. The message is set after the
    // load, which would have overwritten it.
    if (m_failed || shown == m_orders.end()) {
        m_message = l.shopCancelUnconfirmed();
    } else if (shown->status == 0) {
        m_message = l.shopCancelUnconfirmedPending();
    } else {
        co_return;
    }
    rebuild();
}

QCoro::Task<> OrdersPageState::pay(Order order) {
    QPointer<OrdersPageState> self(this);
    // The flow may report after the page is gone, so the function holds a weak pointer and then
    // drops the message.
    ToastFn notify = [self](const LocText& text, bool error, bool success) {
        if (self) self->toast(text, error, success);
    };
    auto flow = PurchaseFlow::payOrder(this, notify, order.tradeNo);
    co_await std::move(flow);
    if (!self) co_return;
    // Loads again once the flow returns, whether or not the order was paid.
    co_await load();
}

void OrdersPageState::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Compares the window's width, as rebuild() does, and makes the content anew just when the
    // limit is crossed, not on every step of a resize.
    if ((window()->width() >= kWideFrom) != m_builtWide) rebuild();
}

void OrdersPageState::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The tab is kept once made: an order placed, paid or cancelled elsewhere since the last load
    // (the cache was emptied for it) is fetched when the tab comes back, and so is a list that
    // shows unpaid an order whose payment went to the browser; otherwise the cache stands.
    if (V2Board::ordersCleared != m_loadedAtClear || V2Board::awaitsPayment(m_orders))
        spawn(load());
}

void OrdersPageState::rebuild() {
    // The spinner and the list take turns, so the earlier orders are hidden while a refresh is
    // under way.
    m_spinner->setVisible(m_loading);
    m_scroll->setVisible(!m_loading);
    m_builtWide = window()->width() >= kWideFrom;
    // Read before the content is exchanged and set again at the end, where the scroll bar limits
    // it to its current range.
    const int scrollY = m_scroll->verticalScrollBar()->value();
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("ordersContent"));
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(18, 12, 18, 110);
    col->setSpacing(12);
    QPointer<OrdersPageState> self(this);
    col->addWidget(orders_page::ordersHeader(this, [self] {
        if (self) spawn(self->load());
    }));
    if (m_orders.isEmpty()) {
        // Takes at least 60 % of the window's height, 480 of 800, so the stretches inside can
        // centre the text in it.
        col->addWidget(emptyView(m_message, m_failed, int(window()->height() * 0.6)));
    } else {
        // With orders present the message becomes a banner above them; without orders the empty
        // view shows it instead.
        if (!m_message.isEmpty()) col->addWidget(messageBanner(m_message));
        // Both callbacks copy the order, because the next load replaces m_orders while a payment
        // or a dialog may still be using it.
        for (const Order& order : m_orders) {
            col->addWidget(orderCard(
                order,
                [self, order] {
                    if (self) spawn(self->pay(order));
                },
                [self, order] {
                    if (self) spawn(self->cancel(order));
                }));
        }
    }
    // Takes up the spare height, so a short list stays at the top with its cards at their natural
    // size.
    col->addStretch(1);
    m_content = content;
    m_scroll->setWidget(content);
    m_scroll->verticalScrollBar()->setValue(scrollY);
}

// A frame without margins: the state widget fills it and does all the work.
OrdersPage::OrdersPage(QWidget* parent) : QWidget(parent), m_state(new OrdersPageState(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_state);
}
