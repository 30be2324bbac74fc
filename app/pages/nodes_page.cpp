/*
 * Shows the controller's server lines with a latency test and an auto-select switch. The
 * constructor builds the widgets once, and refresh() then fills them from the controller: on its
 * changes while the page is visible, on showing and after a language change. User input goes the
 * other way: the switch, pick() and runTest() act on the controller, and its next notification
 * brings the result back to the widgets. arrange() deals with what depends on width or on the
 * bottom bar. The controller is held weakly, so code that uses it checks for null first.
 */
#include "app/pages/nodes_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/account/plan_format.h"
#include "app/async/async.h"
#include "app/home/cards/brand_card.h"
#include "app/home/home_widgets.h"
#include "app/l10n/loc.h"
#include "app/services/vpn_controller.h"
#include "app/ui/card_text.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/glyph_icon.h"
#include "app/ui/page_header.h"
#include "app/ui/relabel.h"
#include "app/ui/shell_chrome.h"
#include "app/ui/switch.h"
#include "app/ui/tokens.h"

namespace {

// The 44 px tile in the selected tint behind the signal icon.
class SignalTile : public QWidget {
  public:
    // The margins leave the glyph exactly its own size: 44 less 11 on either side is 22.
    SignalTile() {
        setFixedSize(44, 44);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(11, 11, 11, 11);
        layout->addWidget(
            new GlyphIcon(GlyphIcon::Extra::signal, tokens::color(tokens::kBrandBlue), 22));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(tokens::color(tokens::kSelectedTint));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

}  // namespace

// With a bar the base is 64, and a system inset adds itself less 8: an inset of 34 gives 64 + 26 =
// 90, an inset of 0 gives 64.
int NodesPage::bottomPadding(bool hasBottomNav, int systemBottomInset) {
    if (!hasBottomNav) return 0;
    return 64 + (systemBottomInset > 0 ? systemBottomInset - 8 : 0);
}

// The controller may be null: the page is still built, with the switch off, and refresh(), pick()
// and runTest() then return without doing anything.
NodesPage::NodesPage(VpnController* controller, std::function<void()> onGoHome, QWidget* parent)
    : QWidget(parent), m_c(controller), m_onGoHome(std::move(onGoHome)) {
    setObjectName(QStringLiteral("nodesPage"));
    const AppLoc& l = loc::L();

    m_column = new QVBoxLayout(this);
    m_column->setSpacing(0);

    m_header = new PageHeader(l.nodesTitle(), l.nodesSub());
    m_column->addWidget(m_header);
    m_narrowHead = new QWidget;
    auto* narrow = new QVBoxLayout(m_narrowHead);
    narrow->setContentsMargins(0, 0, 0, 0);
    narrow->setSpacing(4);
    narrow->addWidget(glass::textLabel(l.nodesTitle(), 22, QFont::ExtraBold, tokens::kInk));
    narrow->addWidget(glass::textLabel(l.nodesSub(), 13, QFont::Normal, tokens::kMuted));
    m_column->addWidget(m_narrowHead);
    // This spacing is item 2 of the column, after the two headings, and arrange() looks it up by
    // that index. Anything inserted above it would make arrange() miss the gap.
    m_column->addSpacing(20);

    // The latency button at the right end.
    m_test = new OutlinePill(l.nodesTestLatency(), std::nullopt, 44, 22);
    m_test->setObjectName(QStringLiteral("nodesTestLatency"));
    QPointer<NodesPage> self(this);
    connect(m_test, &QAbstractButton::clicked, this, [self] {
        if (self) spawn(self->runTest());
    });
    auto* testRow = new QHBoxLayout;
    testRow->addStretch(1);
    testRow->addWidget(m_test);
    m_column->addLayout(testRow);
    m_column->addSpacing(12);

    // The auto-select card.
    auto* autoRow = new QWidget;
    auto* autoLayout = new QHBoxLayout(autoRow);
    autoLayout->setContentsMargins(0, 0, 0, 0);
    autoLayout->setSpacing(12);
    autoLayout->addWidget(new SignalTile, 0, Qt::AlignVCenter);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    words->addWidget(glass::textLabel(l.nodesAutoTitle(), 15, QFont::Bold, tokens::kInk));
    words->addWidget(glass::textLabel(l.setAutoFastestSub(), 12.5, QFont::Normal, tokens::kMuted));
    autoLayout->addLayout(words, 1);
    m_auto = new ToggleSwitch(m_c && m_c->autoFastest());
    m_auto->setObjectName(QStringLiteral("nodesAutoSwitch"));
    relabel::keepName(m_auto, l.nodesAutoTitle());
    // Connected after the switch got its starting value, so building the page does not write the
    // setting back to the controller.
    connect(m_auto, &QAbstractButton::toggled, this, [self](bool on) {
        if (self && self->m_c) self->m_c->setAutoFastest(on);
    });
    autoLayout->addWidget(m_auto, 0, Qt::AlignVCenter);
    m_column->addWidget(new BrandCard(autoRow, 16));
    m_column->addSpacing(18);

    // The list's header.
    auto* listHead = new QHBoxLayout;
    listHead->setContentsMargins(4, 0, 4, 0);
    listHead->setSpacing(8);
    auto* all = new CardText(l.nodesAllServers(), tokens::font(14, QFont::Bold),
                             tokens::color(tokens::kInk));
    all->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    listHead->addWidget(all);
    m_count = new CardText(QStringLiteral("0"), tokens::font(12.5, QFont::DemiBold),
                           tokens::color(tokens::kMuted));
    m_count->setObjectName(QStringLiteral("nodesCount"));
    m_count->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    listHead->addWidget(m_count);
    listHead->addStretch(1);
    listHead->addWidget(new CardText(l.nodesLatencyLabel(), tokens::font(12.5),
                                     tokens::color(tokens::kMuted), Qt::AlignRight));
    m_column->addLayout(listHead);
    m_column->addSpacing(10);

    // The list and the empty label both have stretch 1. refresh() hides one of them, and a hidden
    // widget takes no room in the layout, so the other gets all the free height.
    m_list = new NodeList(24);
    m_column->addWidget(m_list, 1);
    m_empty = glass::textLabel(l.homeNoServersAvailable(), 14, QFont::Normal, tokens::kMuted);
    m_empty->setObjectName(QStringLiteral("nodesEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_column->addWidget(m_empty, 1);

    // When the latencies were measured.
    m_stamp = new QWidget;
    auto* stamp = new QHBoxLayout(m_stamp);
    stamp->setContentsMargins(4, 6, 4, 6);
    stamp->setSpacing(6);
    stamp->addWidget(new GlyphIcon(icons::Glyph::clock, tokens::color(tokens::kMuted), 14));
    m_stampText = new CardText(QString(), tokens::font(12), tokens::color(tokens::kMuted));
    m_stampText->setObjectName(QStringLiteral("nodesStamp"));
    stamp->addWidget(m_stampText, 1);
    m_column->addWidget(m_stamp);

    // Changes that arrive while the page is hidden are skipped here; showEvent() makes up for them
    // with one refresh.
    if (m_c) {
        connect(m_c, &VpnController::changed, this, [self] {
            if (self && self->shown()) self->refresh();
        });
    }
    arrange();
    refresh();
    relabel::onChange(this, [this] { refresh(); });
}

// Sets what depends on the width: at 640 the wide heading with side margins of 28, at 639 the
// narrow one with 16. Both headings stay in the column and just their visibility changes, which
// keeps the item positions fixed.
void NodesPage::arrange() {
    const bool wide = width() >= kWideFrom;
    m_wide = wide;
    m_header->setVisible(wide);
    m_narrowHead->setVisible(!wide);
    const int side = wide ? 28 : 16;
    // The system inset is passed as 0, so the bottom margin is 64 with a bottom bar and 0 without.
    m_column->setContentsMargins(side, wide ? 22 : 12, side,
                                 bottomPadding(ShellChrome::hasBottomNavOf(this), 0));
    // The gap under the heading: 20 wide, 12 narrow.
    if (auto* gap = m_column->itemAt(2)->spacerItem()) {
        // A spacer already in a layout does not report its new size, so the column has to be
        // invalidated for the change to take effect.
        gap->changeSize(0, wide ? 20 : 12, QSizePolicy::Minimum, QSizePolicy::Fixed);
        m_column->invalidate();
    }
}

void NodesPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

// Runs on each showing of the page. The chrome is looked up until it is found, and the null check
// keeps a later showing from connecting the signal a second time.
void NodesPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The shell is known once the page is in it: follow its bottom bar from then on.
    if (!m_chrome) {
        m_chrome = ShellChrome::of(this);
        if (m_chrome) {
            connect(m_chrome, &ShellChrome::hasBottomNavChanged, this, &NodesPage::arrange);
        }
    }
    // The shell may have been laid out anew while the tab was away.
    arrange();
    // Catches up with the notifications that were skipped while the page was hidden.
    refresh();
}

void NodesPage::refresh() {
    if (!m_c) return;
    ++m_refreshes;
    const AppLoc& l = loc::L();
    VpnController* c = m_c;
    const QList<ProxyNode>& nodes = c->nodes();
    // Must come before setLines(): the row callback below asks the lookup for codes and delays by
    // index, so both have to follow the same node order.
    m_lookup.sync(nodes);
    const bool testing = c->testing();

    m_test->setState(testing ? l.homeTesting() : l.nodesTestLatency(), false, !testing);
    m_auto->showValue(c->autoFastest());
    m_count->setText(QString::number(nodes.size()));

    m_empty->setVisible(nodes.isEmpty());
    m_list->setVisible(!nodes.isEmpty());
    QPointer<NodesPage> self(this);
    QPointer<VpnController> weak(c);
    // The list gets a count and a callback, not finished rows. The callback reads the controller
    // when it is called, by which time the nodes may have changed: if 5 lines were announced and 3
    // remain, index 4 gives a blank line instead of reading past the end.
    m_list->setLines(
        int(nodes.size()),
        [this, weak](int i) {
            if (!weak || i >= weak->nodes().size()) return NodeLine{};
            return NodeLine{weak->nodes()[i].name, m_lookup.codeOf(i),
                            m_lookup.delayOf(i, weak->delays())};
        },
        c->selected(), testing,
        [self](int index) {
            if (self) self->pick(index);
        });

    // Without a measurement time the stamp is hidden and its text cleared, so no old time is left
    // behind.
    const std::optional<QDateTime> at = c->delaysAt();
    m_stamp->setVisible(at.has_value());
    m_stampText->setText(at ? l.nodesDelayStamp(plan_format::formatStamp(*at)) : QString());
}

// isVisibleTo() asks for the stamp's own state relative to the page, so the answer holds even
// while the page itself is hidden.
QString NodesPage::stampText() const {
    return m_stamp->isVisibleTo(this) ? m_stampText->text() : QString();
}

// Whether a reconnect is needed is asked before select() starts, while the old selection still
// stands. The controller is checked again after the callback, which runs code outside this page.
void NodesPage::pick(int index) {
    if (!m_c) return;
    // Home shows the reconnect's progress; the page does not wait for the switch.
    if (m_c->pickNeedsReconnect(index) && m_onGoHome) m_onGoHome();
    if (m_c) spawn(m_c->select(index, true));
}

// Either explains why a test cannot run now and stops, or runs it and then reports the lines it
// could not cover. The guards are locals of the coroutine, so they can still be read if the page
// is destroyed during a wait.
QCoro::Task<> NodesPage::runTest() {
    QPointer<NodesPage> self(this);
    if (!m_c) co_return;
    QPointer<VpnController> c = m_c;
    if (const std::optional<QString> reason = c->speedTestBlockedReason()) {
        if (!shown()) co_return;
        auto tell = home_widgets::showInfoDialog(this, loc::L().homeCannotTestNow(), *reason);
        co_await std::move(tell);
        co_return;
    }
    auto test = c->speedTest();
    co_await std::move(test);
    // Page and controller may both have gone during the test, so neither is touched before this
    // check.
    if (!self || !c) co_return;
    // With 3 lines missing from the running set the dialog names 3; with 0, or with the page
    // hidden by now, the test ends without a dialog.
    const int missing = c->linesNotInRunning();
    if (missing <= 0 || !self->shown()) co_return;
    auto tell = home_widgets::showInfoDialog(self, loc::L().homeSpeedTestPartialTitle(),
                                             loc::L().vpnSpeedTestNextConn(missing));
    co_await std::move(tell);
}
