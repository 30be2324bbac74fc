/*
 * Builds a scrolling page of cards for the user's plan, traffic, node sync, account and store
 * links, and loads the figures behind them. State lives in members of SubscriptionPageState, and
 * rebuild() turns it into a fresh widget tree instead of editing labels; the update chip is the
 * exception and is adjusted in place. Loads pass through startLoad(), which keeps one run in
 * flight and shares its result with later callers. The coroutines hold a QPointer to the page and
 * check it after a wait before touching members, because the page can be deleted meanwhile.
 */
#include "app/pages/subscription_page.h"

#include <QAbstractButton>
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

#include "app/account/plan_format.h"
#include "app/diag/diag_log.h"
#include "app/home/cards/brand_card.h"
#include "app/home/cards/update_sub_chip.h"
#include "app/l10n/loc.h"
#include "app/panel/v2board.h"
#include "app/prefs/store.h"
#include "app/services/subscription_refresh.h"
#include "app/services/vpn_controller.h"
#include "app/ui/card_text.h"
#include "app/ui/glass_busy.h"
#include "app/ui/glass_decor.h"
#include "app/ui/glyph_icon.h"
#include "app/ui/icons.h"
#include "app/ui/layout.h"
#include "app/ui/page_header.h"
#include "app/ui/plain_label.h"
#include "app/ui/pull_to_refresh.h"
#include "app/ui/relabel.h"
#include "app/ui/shell_chrome.h"
#include "app/ui/tokens.h"
#include "app/ui/zumo.h"

namespace {

// The fixed plain-text format keeps Qt from guessing at rich text, so a string with angle brackets
// shows as written. The label starts without a parent; the layout it is added to brings it under
// one.
QLabel* label(const QString& text, const QFont& font, QColor color, bool wrap = false) {
    auto* l = new glass::PlainLabel;
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    l->setWordWrap(wrap);
    return l;
}

// The usage bar: the ratio in accent, amber from 90 %.
class UsageBar : public QWidget {
  public:
    UsageBar(qreal ratio, QWidget* parent = nullptr) : QWidget(parent), m_ratio(ratio) {
        setObjectName(QStringLiteral("subUsageBar"));
        setFixedHeight(7);
        // Dynamic properties let code outside this unnamed namespace read the bar's state through
        // QObject::property(), where the class itself cannot be named.
        setProperty("ratio", ratio);
        setProperty("warning", ratio >= SubscriptionPageState::kWarnRatio);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(tokens::color(tokens::kSoftTint));
        const QRectF all(rect());
        p.drawRoundedRect(all, 3.5, 3.5);
        // At zero just the track stays. Above it the fill is the ratio's share of the width: 0.25
        // on a 200 px bar gives 50 px. The fill stays inside the track because usageRatio() has
        // already clamped the ratio to 1.
        if (m_ratio <= 0) return;
        const bool warn = m_ratio >= SubscriptionPageState::kWarnRatio;
        p.setBrush(tokens::color(warn ? tokens::kWarningAmber : tokens::kBrandBlue));
        p.drawRoundedRect(QRectF(0, 0, all.width() * m_ratio, all.height()), 3.5, 3.5);
    }

  private:
    qreal m_ratio;
};

// A card's heading beside its pill, or the pill under the heading when one row cannot hold both
// whole.
class HeadingAndPill : public QWidget {
  public:
    // Becomes the parent of both widgets, so they are deleted with it. The heading must not be
    // null; the pill may be. Height-for-width is switched on in the policy because the stacked
    // form is taller than the row form, and the layout has to ask for the height at the width it
    // gives.
    HeadingAndPill(QWidget* heading, QWidget* pill) : m_heading(heading), m_pill(pill) {
        heading->setParent(this);
        if (pill) pill->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    // With a heading of 100 by 20 and a pill of 80 by 24, a width of 186 holds both and the gap,
    // so the height is 24. At 185 they stack and need 20 + 6 + 24 = 50. resizeEvent() has to keep
    // to the same test and sums, or the children would not match the height asked for here.
    int heightForWidth(int width) const override {
        const int heading = m_heading->sizeHint().height();
        if (!m_pill) return heading;
        const int pill = m_pill->sizeHint().height();
        return fits(width) ? std::max(heading, pill) : heading + kGap + pill;
    }
    // The preferred size is the one-row form; stacking is the fallback when the layout gives less
    // width than this.
    QSize sizeHint() const override {
        const QSize heading = m_heading->sizeHint();
        if (!m_pill) return heading;
        const QSize pill = m_pill->sizeHint();
        return {heading.width() + kGap + pill.width(), std::max(heading.height(), pill.height())};
    }
    QSize minimumSizeHint() const override {
        // The narrowest width asked for is the pill's own. The heading cannot fit beside it there,
        // so the height is the stacked one. Without a pill the width may go down to 0 at the
        // heading's height.
        const int width = m_pill ? m_pill->sizeHint().width() : 0;
        return {width, heightForWidth(width)};
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const QSize heading = m_heading->sizeHint();
        if (!m_pill) {
            m_heading->setGeometry(0, 0, width(), heading.height());
            return;
        }
        const QSize pill = m_pill->sizeHint();
        if (fits(width())) {
            const int row = std::max(heading.height(), pill.height());
            // The lower of the two is centred in the row: heights of 20 and 24 put the heading at
            // y = 2. The heading takes what the pill leaves, so in a width of 200 with an 80 px
            // pill it is 114 wide and the pill starts at x = 120.
            m_heading->setGeometry(0, (row - heading.height()) / 2, width() - pill.width() - kGap,
                                   heading.height());
            m_pill->setGeometry(width() - pill.width(), (row - pill.height()) / 2, pill.width(),
                                pill.height());
        } else {
            m_heading->setGeometry(0, 0, width(), heading.height());
            // A pill wider than the space is cut to that width instead of running past the edge.
            m_pill->setGeometry(0, heading.height() + kGap, std::min(pill.width(), width()),
                                pill.height());
        }
    }

  private:
    static constexpr int kGap = 6;
    // Reads the pill without a null check, so callers rule out a missing pill first. The hints are
    // asked for afresh, not stored, so a changed text or font is measured as it is now.
    bool fits(int width) const {
        return m_heading->sizeHint().width() + kGap + m_pill->sizeHint().width() <= width;
    }
    QWidget* m_heading;
    QWidget* m_pill;
};

// A rounded square with a glyph.
QWidget* iconTile(icons::Glyph glyph, int size = 40) {
    auto* tile = new QWidget;
    tile->setFixedSize(size, size);
    tile->setAttribute(Qt::WA_StyledBackground);
    tile->setStyleSheet(QStringLiteral("background:#EDF2FA;border-radius:%1px;").arg(size / 4));
    auto* l = new QVBoxLayout(tile);
    // A quarter of the side on each edge leaves half for the glyph: 40 gives a pad of 10 and a
    // glyph of 20, 36 gives 9 and 18. The corner radius is the same quarter.
    const int pad = size / 4;
    l->setContentsMargins(pad, pad, pad, pad);
    l->addWidget(new GlyphIcon(glyph, tokens::color(tokens::kBrandBlue), size - 2 * pad));
    return tile;
}

// A caption over a value.
QWidget* field(const QString& caption, const QString& value, const QString& name) {
    auto* box = new QWidget;
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    l->addWidget(new CardText(caption, tokens::font(12), tokens::color(tokens::kMuted)));
    auto* v = new CardText(value, tokens::font(15, QFont::Bold), tokens::color(tokens::kInk));
    // The name goes on the value and not on the box, so a lookup by object name finds the text
    // itself.
    v->setObjectName(name);
    l->addWidget(v);
    return box;
}

QWidget* styledDivider() {
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background:#DDE4ED;"));
    return line;
}

// A tappable row of the store entries: icon tile, title over subtitle, chevron.
class StoreEntryRow : public QAbstractButton {
  public:
    StoreEntryRow(icons::Glyph glyph, const QString& title, const QString& subtitle,
                  std::function<void()> onTap) {
        setCursor(Qt::PointingHandCursor);
        // The visible title is the CardText below; paintEvent() does not draw the button's own
        // text, which is set so that the button still carries its title.
        setText(title);
        setAccessibleName(title);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 10, 0, 10);
        row->setSpacing(12);
        row->addWidget(iconTile(glyph, 36));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(
            new CardText(title, tokens::font(15, QFont::Bold), tokens::color(tokens::kInk)));
        texts->addWidget(new CardText(subtitle, tokens::font(12), tokens::color(tokens::kMuted)));
        row->addLayout(texts, 1);
        row->addWidget(
            new GlyphIcon(icons::Glyph::chevronRight, tokens::color(tokens::kMuted), 16));
        // Calling an empty std::function throws, so a row without a callback ignores the tap.
        connect(this, &QAbstractButton::clicked, this, [onTap] {
            if (onTap) onTap();
        });
        // The icon and labels lie over the row and could take the mouse for themselves, so presses
        // are let through to the button. This has to come after the layouts are filled, since
        // findChildren() sees just the widgets that are already there, nested ones included.
        for (QWidget* child : findChildren<QWidget*>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        // An idle row paints nothing and the card shows through. A press outranks hover: a tint of
        // 8 % against 4 %.
        if (!underMouse() && !isDown()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor c = tokens::color(tokens::kBrandBlue);
        c.setAlphaF(isDown() ? 0.08f : 0.04f);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

// The account card's face: the accent gradient.
class GradientBox : public QWidget {
  public:
    GradientBox() { setAttribute(Qt::WA_StyledBackground, false); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        glass::paintBox(p, QRectF(rect()), glass::accentDeco(22));
    }
};

// The disabled rule comes into play while an order is being placed, when syncCard() disables the
// renew button.
QString lightButtonStyle() {
    return QStringLiteral(
        "QPushButton{background:#EDF2FA;color:#376FBC;border:none;border-radius:12px;"
        "padding:0 14px;font-weight:700;}"
        "QPushButton:hover{background:#E5EEFC;}"
        "QPushButton:disabled{color:#8C99A8;}");
}

}  // namespace

SubscriptionPageState::SubscriptionPageState(SubscriptionPageArgs args, QWidget* parent)
    : QWidget(parent), m_args(std::move(args)) {
    setObjectName(QStringLiteral("subscriptionPage"));
    // The overlay takes the toaster as an argument, so the toaster has to be made first and its
    // callback has to check whether the overlay is there yet.
    m_toaster = std::make_unique<ToastController>([this] {
        if (m_toastOverlay) m_toastOverlay->sync();
    });
    m_scroll = verticalScroll(this);
    m_scroll->setObjectName(QStringLiteral("subScroll"));
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
    // Pulling down runs the same manualRefresh() as the refresh button, closing toast included.
    m_pull = new PullToRefresh(m_scroll, [this] { return manualRefresh(); });
    m_toastOverlay = new ToastOverlay(this, m_toaster.get());

    if (m_args.refreshTick) m_args.refreshTick(this, [this] { onTick(); });
    // The controller is optional. Without one the update chip keeps the state it was built with
    // and the server count shows 0.
    if (m_args.controller) {
        connect(m_args.controller, &VpnController::changed, this, [this] { syncUpdateButton(); });
    }
    // Needs m_scroll from above. This first build shows what is in memory; loadNodesAt() then adds
    // the stored node stamp, and autoRefresh() starts a background load that brings in the stored
    // session first. Texts are read from loc::L() during the build, which is why a language change
    // is handled by building again.
    rebuild();
    relabel::onChange(this, [this] { rebuild(); });
    loadNodesAt();
    autoRefresh();
}

SubscriptionPageState::~SubscriptionPageState() {
    m_toaster->dispose();
}

// Fetched account info wins over the session, which may come from the store. The id's range is not
// checked here; renew() and syncCard() treat 0 or less as no plan.
std::optional<qint64> SubscriptionPageState::planId() const {
    if (m_userInfo && m_userInfo->planId) return m_userInfo->planId;
    if (m_session && m_session->planId) return m_session->planId;
    return std::nullopt;
}

QString SubscriptionPageState::displayEmail() const {
    // An empty fetched address counts as missing, so it does not hide the stored one.
    if (m_userInfo && !m_userInfo->email.isEmpty()) return m_userInfo->email;
    return m_email;
}

qreal SubscriptionPageState::usageRatio(const AirportSession& session) {
    // A total below 1 gives 0, which keeps the division away from zero. Use beyond the quota is
    // held at 1: 12 GB of 10 GB gives 1, not 1.2. Casting before dividing keeps the fraction.
    if (session.total < 1) return 0;
    return std::clamp(qreal(session.used) / qreal(session.total), qreal(0), qreal(1));
}

void SubscriptionPageState::toast(const LocText& text, bool error, bool success) {
    // The error flag wins if both are set; with neither, the toast is plain information.
    m_toaster->show(text, error     ? ToastKind::error
                          : success ? ToastKind::success
                                    : ToastKind::info);
}

void SubscriptionPageState::loadNodesAt() {
    // Milliseconds since the epoch. syncCard() takes a value below 1 as no stamp and shows its
    // general text instead of a date.
    m_nodesUpdatedAt = Store::getNodesUpdatedAt();
    rebuild();
}

void SubscriptionPageState::onTick() {
    // The node stamp is read again on the next line even when this call declines to load, so a
    // stamp changed elsewhere appears at the next tick.
    autoRefresh();
    loadNodesAt();
}

void SubscriptionPageState::autoRefresh() {
    if (m_loading) return;
    const int64_t now = appClock().monotonicMs();
    // The gap runs from start to start on a monotonic clock, so a change of the system time cannot
    // stretch or skip it. The start is noted before the outcome is known, so a failed load waits
    // out the gap too. Manual refreshes do not move the mark, and the empty value before the first
    // run lets it through.
    if (m_lastAutoRefreshMs && now - *m_lastAutoRefreshMs < kAutoRefreshMinGapMs) return;
    m_lastAutoRefreshMs = now;
    startLoad(true);
}

QCoro::Task<bool> SubscriptionPageState::load(bool background) {
    QPointer<SubscriptionPageState> self(this);
    if (m_inFlight) {
        // Both values are copied before the wait. By the time this resumes, m_inFlight has been
        // reset and may already belong to another run, with a different background flag.
        auto running = m_inFlight;
        const bool runningBackground = m_inFlightBackground;
        const bool result = co_await running->wait();
        if (!self) co_return false;
        // The joined result is enough if it is a success, if this caller is a background one, or
        // if the run was a foreground one. What remains is a foreground request that joined a
        // failed background run: it goes on to startLoad(), which begins a new run or joins one
        // that another waiter has just begun.
        if (result || background || !runningBackground) co_return result;
    }
    auto flight = startLoad(background);
    co_return co_await flight->wait();
}

namespace {

// Drives one load to its end and hands out the result. An exception from the task becomes false,
// and a deleted page merely skips finish(); both paths still reach flight->set(), without which
// the waiting coroutines would stay suspended. The arguments are taken by value so that the
// coroutine owns them across the wait.
QCoro::Task<> runFlight(QPointer<SubscriptionPageState> self,
                        std::shared_ptr<SharedResult<bool>> flight,
                        std::function<bool(bool)> finish, QCoro::Task<bool> task) {
    bool result = false;
    try {
        result = co_await std::move(task);
    } catch (...) {
        result = false;  // loadOnce logs its own failures
    }
    if (self) finish(result);
    flight->set(result);
}

}  // namespace

std::shared_ptr<SharedResult<bool>> SubscriptionPageState::startLoad(bool background) {
    // Loads do not overlap through here: a second caller gets the handle of the current run, even
    // if it asked for the other background setting.
    if (m_inFlight) return m_inFlight;
    auto flight = std::make_shared<SharedResult<bool>>();
    // Stored before loadOnce() is called, because a QCoro task runs at once up to its first
    // suspension. A call to startLoad() from within that stretch then finds the run already
    // registered.
    m_inFlight = flight;
    m_inFlightBackground = background;
    QPointer<SubscriptionPageState> self(this);
    // Cleared before the waiters wake, so that one of them can start the next run.
    auto finish = [self, flight](bool) {
        // The comparison limits the reset to this run's own handle; a different one would be left
        // in place.
        if (self && self->m_inFlight == flight) self->m_inFlight.reset();
        return true;
    };
    spawn(runFlight(self, flight, finish, loadOnce(background)));
    // The local handle is returned, not the member, since a run that ended without suspending has
    // already reset m_inFlight.
    return flight;
}

QCoro::Task<bool> SubscriptionPageState::loadOnce(bool background) {
    QPointer<SubscriptionPageState> self(this);
    QString failure;
    // Taken before the requests go out, so it records the order in which loads began, not the
    // order in which answers came.
    const AnswerOrder::Ticket ticket = m_answers.begin();
    try {
        // Set before the rebuild below, which then shows a spinner on the refresh button.
        // autoRefresh() also backs off while it holds.
        m_loading = true;
        m_email = Store::getEmail();
        // The stored session fills the cards while the requests run, and m_sessionAt carries its
        // age. With nothing stored, the figures already in memory stay.
        if (const auto stored = Store::getSession()) {
            m_session = AirportSession::fromJson(*stored);
            m_sessionAt = Store::getSessionAt();
        }
        rebuild();

        // Both requests are started before either is awaited, so they run side by side and the
        // wait is about as long as the slower one, not the sum.
        auto sessionTask = SubscriptionRefresh::now(background);
        auto infoTask = withTimeout(V2Board::userInfo(background), kUserInfoCapMs);
        std::optional<AirportSession> session = co_await std::move(sessionTask);
        std::optional<std::optional<UserInfo>> info = co_await std::move(infoTask);
        if (!self) co_return false;
        // A load that began later has shown its answer: this older one would undo it.
        if (!m_answers.accept(ticket)) co_return session.has_value();

        // What the last attempt proved: a failed one takes back "up to date".
        m_sessionFetched = session.has_value();
        // On failure the old session and its stamp stay, and trafficCard() falls back to showing
        // their age because m_sessionFetched is now false.
        if (session) {
            m_session = session;
            m_sessionAt = appClock().now();
        }
        // The outer optional comes from withTimeout(), the inner one from userInfo(); if either is
        // empty the earlier info stays. The load's result rests on the session alone, so missing
        // account info does not count as a failure.
        if (info && *info) m_userInfo = **info;
        m_loading = false;
        rebuild();
        co_return session.has_value();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown");
    }
    // Uses no member, so the failure is logged even if the page is gone. The reset below matters
    // on this path too: with m_loading left on, the refresh button would stay disabled and
    // autoRefresh() would keep returning early.
    DiagLog::add(QStringLiteral("「我的」页刷新失败:") + failure);
    if (self) {
        m_sessionFetched = false;
        m_loading = false;
        rebuild();
    }
    co_return false;
}

QCoro::Task<> SubscriptionPageState::manualRefresh() {
    QPointer<SubscriptionPageState> self(this);
    // May join a run already in progress, in which case the toast reports that run's result. A
    // failed background run is retried inside load() before the answer comes back.
    const bool ok = co_await load(false);
    if (!self) co_return;
    // Fetched after the wait, so the toast uses the language in force now and not the one at the
    // tap.
    const AppLoc& l = loc::L();
    if (ok) {
        toast(l.meRefreshDone(), false, true);
    } else {
        toast(l.meRefreshFailed(), true, false);
    }
}

QCoro::Task<> SubscriptionPageState::updateSub() {
    if (!m_args.onUpdateSubscription) co_return;
    QPointer<SubscriptionPageState> self(this);
    rebuild();
    // A local copy, because the callback may be a lambda coroutine whose captures live in the
    // function object. The page and its m_args can be deleted while the task is suspended; the
    // copy lives in this coroutine's frame until the wait ends.
    auto update = m_args.onUpdateSubscription;
    auto task = update();
    co_await std::move(task);
    if (!self) co_return;
    rebuild();
    // The update may have moved the stored node stamp, so it is read again for the sync card.
    loadNodesAt();
}

QCoro::Task<> SubscriptionPageState::renew() {
    const std::optional<qint64> id = planId();
    // The same test that picks the button's label in syncCard(): with no id, or one of 0 or less,
    // there is nothing to renew and the tap opens the plans instead.
    if (!id || *id <= 0) {
        if (m_args.onOpenPlans) m_args.onOpenPlans();
        co_return;
    }
    // m_renewing keeps a second call from placing another order while the first is running. It is
    // set before the rebuild, which then shows the disabled button.
    if (m_renewing || !m_args.onRenew) co_return;
    QPointer<SubscriptionPageState> self(this);
    m_renewing = true;
    rebuild();
    // The renewal can outlast the page; messages that arrive after the page is gone are dropped.
    ToastFn notify = [self](const LocText& text, bool error, bool success) {
        if (self) self->toast(text, error, success);
    };
    // Copied for the same reason as the callback in updateSub().
    auto onRenew = m_args.onRenew;
    std::exception_ptr failure;
    try {
        auto task = onRenew(*id, notify);
        co_await std::move(task);
    } catch (...) {
        // Held back so that the flag is cleared and the button restored first; the rethrow at the
        // end then passes the error to whoever awaits this task.
        failure = std::current_exception();
    }
    if (self) {
        m_renewing = false;
        rebuild();
    }
    if (failure) std::rethrow_exception(failure);
}

void SubscriptionPageState::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A resize rebuilds just when it crosses kWideFrom, since within one form the layouts adapt by
    // themselves. rebuild() records the form it built in m_builtWide, which makes the next
    // comparison hold.
    if ((width() >= kWideFrom) != m_builtWide) rebuild();
}

// ---- View

void SubscriptionPageState::rebuild() {
    const bool wide = width() >= kWideFrom;
    m_builtWide = wide;
    // Read before the old content goes and put back once the new content is set, so a background
    // refresh does not throw the reader back to the top.
    const int scrollY = m_scroll->verticalScrollBar()->value();
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    // With a bottom navigation bar the lower margin is 110 instead of 28, leaving room for the
    // last card to scroll clear of it.
    const bool bottomBar = ShellChrome::hasBottomNavOf(this);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("subContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(wide ? 28 : 16, wide ? 22 : 12, wide ? 28 : 16,
                               bottomBar ? 110 : 28);
    column->setSpacing(wide ? 18 : 14);
    column->addWidget(header(wide));
    if (wide) {
        auto* row = new QHBoxLayout;
        row->setSpacing(18);
        // Stretch factors of 6 and 4: after the 18 px gap, a row 1018 wide aims at 600 for traffic
        // and 400 for sync.
        row->addWidget(trafficCard(), 6);
        row->addWidget(syncCard(), 4);
        column->addLayout(row);
    } else {
        column->addWidget(trafficCard());
        column->addWidget(syncCard());
    }
    column->addWidget(accountCard());
    column->addWidget(storeEntries());
    column->addStretch(1);
    m_content = content;
    m_scroll->setWidget(content);
    m_scroll->verticalScrollBar()->setValue(scrollY);
    // The chip has just been made anew with fixed starting values, so the controller's current
    // state has to be applied to it.
    syncUpdateButton();
}

QAbstractButton* SubscriptionPageState::refreshButton() {
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("subRefresh"));
    relabel::keepTip(button, loc::L().refresh());
    relabel::keepName(button, loc::L().refresh());
    button->setFixedSize(38, 38);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // While loading, the button is disabled and gets no click handler. Margins of 10 on a side of
    // 38 leave exactly the 18 px the spinner needs.
    if (m_loading) {
        button->setEnabled(false);
        auto* l = new QVBoxLayout(button);
        l->setContentsMargins(10, 10, 10, 10);
        l->addWidget(glass::spinner(18));
    } else {
        button->setIcon(icons::icon(icons::Glyph::replay, tokens::color(tokens::kBrandBlue), 22));
        button->setIconSize(QSize(22, 22));
        connect(button, &QToolButton::clicked, this, [this] { spawn(manualRefresh()); });
    }
    return button;
}

QWidget* SubscriptionPageState::header(bool wide) {
    const AppLoc& l = loc::L();
    if (wide) return new PageHeader(l.subMyPlan(), l.subSubtitle(), nullptr, refreshButton());
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(
        new CardText(l.subMyPlan(), tokens::font(22, QFont::Black), tokens::color(tokens::kInk)),
        1);
    layout->addWidget(refreshButton());
    return row;
}

QWidget* SubscriptionPageState::trafficCard() {
    const AppLoc& l = loc::L();
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    // Without a session there are no figures to format, so the card ends here with a centred
    // notice. The code below relies on m_session holding a value.
    if (!m_session) {
        auto* none =
            label(l.mePlanNone(), tokens::font(16, QFont::Bold), tokens::color(tokens::kMuted));
        none->setObjectName(QStringLiteral("subPlanName"));
        none->setAlignment(Qt::AlignCenter);
        none->setMinimumHeight(120);
        col->addWidget(none);
        auto* card = new BrandCard(body, 20);
        card->setObjectName(QStringLiteral("subTrafficCard"));
        return card;
    }
    const AirportSession& s = *m_session;
    col->setSpacing(8);
    auto* heading =
        new CardText(l.subMyPlan(), tokens::font(13, QFont::Bold), tokens::color(tokens::kMuted));
    heading->setObjectName(QStringLiteral("subTrafficHeading"));
    // "Up to date" only after a load that fetched the plan's figures; otherwise their age.
    HeaderPill* pill = nullptr;
    if (m_sessionFetched) {
        pill = new HeaderPill(l.subPlanSynced(), true);
    } else if (m_sessionAt) {
        pill = new HeaderPill(l.subPlanAsOf(plan_format::formatStamp(*m_sessionAt)), false);
    }
    // The pill stays null when the last load did not fetch a session and no stamp is known;
    // HeadingAndPill then gives the heading the whole width.
    if (pill) pill->setObjectName(QStringLiteral("subSyncPill"));
    col->addWidget(new HeadingAndPill(heading, pill));

    // A session can exist without a plan. The name then becomes the no-plan text and the expiry a
    // dash, while a plan with an empty name gets the general plan text.
    const bool none = plan_format::planHasNone(s);
    const QString name = none                   ? l.mePlanNone()
                         : s.planName.isEmpty() ? l.meSubscribePlan()
                                                : s.planName;
    auto* planName =
        new CardText(name, tokens::font(24, QFont::Black), tokens::color(tokens::kInk));
    planName->setObjectName(QStringLiteral("subPlanName"));
    col->addWidget(planName);
    col->addWidget(
        new CardText(l.subAutoUpdateNote(), tokens::font(12), tokens::color(tokens::kMuted)));
    col->addSpacing(6);
    col->addWidget(
        new CardText(l.subPeriodTraffic(), tokens::font(12), tokens::color(tokens::kMuted)));
    // A GB here is 2^30 bytes: 1610612736 bytes show as 1.5. The amount is not clamped, so with 12
    // GB used of 10 it reads 12.0, while the bar and the share below stop at 100 %.
    const QString used = QString::number(double(s.used) / double(1LL << 30), 'f', 1);
    auto* amount =
        new CardText(used + QStringLiteral(" GB / ") + plan_format::formatPlanGb(s.total),
                     tokens::font(30, QFont::Black), tokens::color(tokens::kInk));
    amount->setShrinkToFit(true);
    amount->setObjectName(QStringLiteral("subUsedAmount"));
    col->addWidget(amount);
    const qreal ratio = usageRatio(s);
    col->addWidget(new UsageBar(ratio));
    auto* stats = new QHBoxLayout;
    auto* remaining = new CardText(
        l.meStatRemaining() + QLatin1Char(' ') + plan_format::formatPlanGb(s.remaining()),
        tokens::font(12), tokens::color(tokens::kMuted));
    auto* usedShare = new CardText(
        l.meStatUsed() + QLatin1Char(' ') + QString::number(ratio * 100, 'f', 1) + QLatin1Char('%'),
        tokens::font(12), tokens::color(tokens::kMuted), Qt::AlignRight);
    usedShare->setObjectName(QStringLiteral("subUsedShare"));
    stats->addWidget(remaining, 1);
    stats->addWidget(usedShare, 1);
    col->addLayout(stats);
    col->addSpacing(4);
    col->addWidget(styledDivider());
    col->addSpacing(4);
    auto* fields = new QHBoxLayout;
    fields->addWidget(field(l.meStatExpire(),
                            none ? QStringLiteral("—") : plan_format::formatPlanDate(s.expiredAt),
                            QStringLiteral("subExpiry")),
                      1);
    const int lines = m_args.controller ? int(m_args.controller->nodes().size()) : 0;
    fields->addWidget(
        field(l.subServerCount(), l.subServerCountValue(lines), QStringLiteral("subServerCount")),
        1);
    col->addLayout(fields);
    auto* card = new BrandCard(body, 20);
    card->setObjectName(QStringLiteral("subTrafficCard"));
    return card;
}

QWidget* SubscriptionPageState::syncCard() {
    const AppLoc& l = loc::L();
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(iconTile(icons::Glyph::replay));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(
        new CardText(l.subSyncTitle(), tokens::font(15, QFont::Bold), tokens::color(tokens::kInk)));
    const QString when = m_nodesUpdatedAt < 1
                             ? l.subSyncBody()
                             : l.subServersUpdatedAt(plan_format::formatStamp(
                                   QDateTime::fromMSecsSinceEpoch(m_nodesUpdatedAt)));
    auto* stamp = new CardText(when, tokens::font(12), tokens::color(tokens::kMuted));
    stamp->setObjectName(QStringLiteral("subLastSync"));
    stamp->setWraps(true);  // the date, or what to tap, is at its end
    texts->addWidget(stamp);
    top->addLayout(texts, 1);
    col->addLayout(top);
    // Takes up spare height, so in the wide form, where the card stands beside the traffic card,
    // the buttons sit at the bottom.
    col->addStretch(1);
    // Cleared first, so that without an update callback syncUpdateButton() finds no chip instead
    // of the one from the previous build.
    m_updateButton = nullptr;
    if (m_args.onUpdateSubscription) {
        auto* update = new UpdateSubChip(
            false, true, [this] { spawn(updateSub()); }, false, 40);
        update->setObjectName(QStringLiteral("subUpdate"));
        update->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_updateButton = update;
        col->addWidget(update);
    }
    auto* renewButton = new QPushButton;
    renewButton->setObjectName(QStringLiteral("subRenew"));
    renewButton->setMinimumHeight(40);
    renewButton->setCursor(Qt::PointingHandCursor);
    renewButton->setStyleSheet(lightButtonStyle());
    const std::optional<qint64> id = planId();
    if (m_renewing) {
        renewButton->setText(l.shopPlacingOrder());
        renewButton->setEnabled(false);
    } else {
        // Uses the same limit as renew(), so the label matches what the tap does: an id of 0 reads
        // as subscribing and opens the plans, an id of 5 reads as renewing.
        renewButton->setText(!id || *id < 1 ? l.meSubscribePlan() : l.meRenewCurrentPlan());
        connect(renewButton, &QPushButton::clicked, this, [this] { spawn(renew()); });
    }
    col->addWidget(renewButton);
    auto* card = new BrandCard(body, 20);
    card->setObjectName(QStringLiteral("subSyncCard"));
    return card;
}

void SubscriptionPageState::syncUpdateButton() {
    // Runs on controller changes and after a rebuild. The cast yields null when the card has no
    // chip, which ends the call.
    auto* chip = qobject_cast<UpdateSubChip*>(m_updateButton.data());
    if (!chip || !m_args.controller) return;
    VpnController* c = m_args.controller;
    // A subscription refresh and a node load both count as busy. The second argument of setState()
    // is true just when neither runs and updating is not blocked.
    const bool busy = c->refreshingSub() || c->loadNodesInFlight();
    chip->setState(busy, !busy && !c->subUpdateBlocked());
}

QWidget* SubscriptionPageState::accountCard() {
    const AppLoc& l = loc::L();
    auto* box = new GradientBox;
    box->setObjectName(QStringLiteral("subAccountCard"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(20, 18, 20, 18);
    row->setSpacing(14);
    auto* disc = new QWidget;
    // A radius of 26 on a side of 52 makes a full circle, and margins of 8 leave 36 for the logo.
    disc->setFixedSize(52, 52);
    disc->setAttribute(Qt::WA_StyledBackground);
    disc->setStyleSheet(QStringLiteral("background:white;border-radius:26px;"));
    auto* discLayout = new QVBoxLayout(disc);
    discLayout->setContentsMargins(8, 8, 8, 8);
    discLayout->addWidget(new ZumoLogo(36, ZumoMood::logo, false));
    row->addWidget(disc);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    // Falls back from the fetched address to the stored one; when both are empty the card says
    // that nobody is logged in.
    const QString email = displayEmail();
    auto* mail = new CardText(email.isEmpty() ? l.meNotLoggedIn() : email,
                              tokens::font(16, QFont::Bold), Qt::white);
    mail->setObjectName(QStringLiteral("subEmail"));
    texts->addWidget(mail);
    QColor soft(Qt::white);
    soft.setAlphaF(0.8f);
    texts->addWidget(new CardText(m_args.config.airportName, tokens::font(12), soft));
    row->addLayout(texts, 1);
    return box;
}

QWidget* SubscriptionPageState::storeEntries() {
    const AppLoc& l = loc::L();
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);
    // Either callback may be empty; StoreEntryRow checks it at the tap, so the row still shows but
    // does nothing.
    auto* plans =
        new StoreEntryRow(icons::Glyph::plans, l.navPlans(), l.subPlansSub(), m_args.onOpenPlans);
    plans->setObjectName(QStringLiteral("subOpenPlans"));
    auto* orders = new StoreEntryRow(icons::Glyph::orders, l.navOrders(), l.subOrdersSub(),
                                     m_args.onOpenOrders);
    orders->setObjectName(QStringLiteral("subOpenOrders"));
    col->addWidget(plans);
    col->addWidget(styledDivider());
    col->addWidget(orders);
    auto* card = new BrandCard(body, 12);
    card->setObjectName(QStringLiteral("subStoreEntries"));
    return card;
}

// A thin shell: the state widget is its child, fills it without margins and does the work.
SubscriptionPage::SubscriptionPage(SubscriptionPageArgs args, QWidget* parent)
    : QWidget(parent), m_state(new SubscriptionPageState(std::move(args), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_state);
}
