/*
 * Builds and feeds a home screen whose widget tree depends on four flags: wide or narrow, plain
 * mode, a session, and waiting notices. Resizes, controller notifications and notice changes work
 * those flags out afresh. If they differ from the stored ones, build() replaces the tree; if not,
 * fill() writes controller state into the existing widgets, or fitToSize() adapts them to the
 * height. build() ends by running fill() and then fitToSize(), so callers do neither after it.
 * Widgets that exist in just some arrangements have null pointers elsewhere, and fill() and
 * fitToSize() test for that.
 */
#include "app/home/home_view.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <cmath>

#include "app/account/plan_format.h"
#include "app/async/async.h"
#include "app/async/clock.h"
#include "app/home/cards/brand_mark.h"
#include "app/home/cards/connect_card.h"
#include "app/home/cards/device_card.h"
#include "app/home/cards/home_sub_card.h"
#include "app/home/cards/mode_choice.h"
#include "app/home/cards/node_card.h"
#include "app/home/cards/speed_cards.h"
#include "app/home/cards/update_sub_chip.h"
#include "app/home/connect_button.h"
#include "app/home/home_widgets.h"
#include "app/home/pickers.h"
#include "app/kernel/kernel_config.h"
#include "app/l10n/loc.h"
#include "app/nodes/region_table.h"
#include "app/panel/notice_feed.h"
#include "app/services/vpn_controller.h"
#include "app/ui/card_text.h"
#include "app/ui/glyph_icon.h"
#include "app/ui/layout.h"
#include "app/ui/mini_gradient_button.h"
#include "app/ui/page_header.h"
#include "app/ui/relabel.h"
#include "app/ui/shell_chrome.h"
#include "app/ui/tokens.h"
#include "app/util/formatters.h"

namespace home_page {

// Labels are pointers to AppLoc members rather than text, so the table itself holds no language.
// The last string is the value fill() compares with the controller's way().
const std::array<Segment, 2> kWinWaySegments = {
    Segment{icons::Glyph::servers, &AppLoc::homeWayTun, QStringLiteral("tun")},
    Segment{icons::Glyph::bolt, &AppLoc::homeWayFast, QStringLiteral("fast")},
};

}  // namespace home_page

namespace {

// Padding of the scroll area. Its bottom margin is 0 because the m_bottom spacer, sized in
// fitToSize(), provides that room.
constexpr int kSidePadding = 20;
constexpr int kTopPadding = 16;
constexpr int kCardGap = 12;

// Proportions of the wide right column's cards when they fill its height.
constexpr int kNodeShare = 140;
constexpr int kPlanShare = 150;
constexpr int kSpeedShare = 113;
// Stretch factors are relative. With 138 the device card asks for 138 of 541 parts, about 26%;
// when tight it asks for 95 of 498, about 19%, and the other three cards share what it gives up.
constexpr int kDevicesShareTight = 95;
constexpr int kDevicesShare = 138;

// Used both to draw the brand name and to measure it in fitTopBar(). The two must stay the same
// font, or the chip would be fitted against a wrong width.
QFont titleFont() {
    return tokens::font(20, QFont::ExtraBold, -0.3);
}

// A row that runs `onTap` when clicked anywhere.
class TapRow : public QWidget {
  public:
    // An empty function is allowed: the row keeps the normal cursor and ignores clicks.
    explicit TapRow(std::function<void()> onTap) : m_onTap(std::move(onTap)) {
        if (m_onTap) setCursor(Qt::PointingHandCursor);
    }

  protected:
    // A release outside the row does nothing, so a press can be cancelled by dragging away. The
    // tap runs last and no member is touched after it.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (m_onTap && rect().contains(event->position().toPoint())) m_onTap();
    }

  private:
    std::function<void()> m_onTap;
};

// The column asks for its full width: the centring scroll view gives its content no more than
// the width it asks for.
class PageColumn : public QWidget {
  public:
    explicit PageColumn(int width) : m_width(width) {}
    // The height still comes from the column's own layout; just the width is fixed.
    QSize sizeHint() const override { return {m_width, QWidget::sizeHint().height()}; }

  private:
    int m_width;
};

}  // namespace

// The layout must exist before build(), which adds the tree to it, and m_key must be set before
// build(), which reads it. The width at this point may not be the final one: resizeEvent() builds
// again if the real width calls for the other arrangement.
HomeView::HomeView(BrandConfig config, VpnController* controller, HomeActions actions,
                   QWidget* parent)
    : QWidget(parent),
      m_config(std::move(config)),
      m_controller(controller),
      m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("homeView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&NoticeFeed::notices(), &NoticeList::changed, this, &HomeView::noticesChanged);
    m_key = keyFor(width() > 0 ? width() : 1100);
    build();
    relabel::onChange(this, [this] { retranslate(); });
}

// Runs on a language change. Nothing is rebuilt, so the typed address and the scroll position
// stay.
void HomeView::retranslate() {
    // The cards' fixed words follow by themselves; what this view composes it composes again.
    const AppLoc& t = loc::L();
    if (m_subUrl) m_subUrl->setPlaceholderText(t.homeSubUrlHint());
    // During a fetch the button shows "…", which has no language. fill() puts the translated label
    // back when the fetch ends.
    if (m_subUrlButton && !m_fetchingShown) m_subUrlButton->setLabel(t.homeUpdate());
    fill();
    // The chip's full width depends on its words, so the choice between words and icon is made
    // again. fill() does this too, but it returns early when there is no controller.
    fitTopBar();
}

HomeView::~HomeView() = default;

// A rebuild replaces the field, so callers should ask again rather than keep the pointer.
QLineEdit* HomeView::subUrlField() const {
    return m_subUrl;
}

// The width is a parameter because resizeEvent() has to judge the size carried by its event. In
// plain mode the session flag stays false whatever the controller holds, so a session coming or
// going there causes no rebuild.
HomeView::Key HomeView::keyFor(int width) const {
    Key key;
    key.wide = home_layout::isWide(width);
    key.plain = !m_config.airportMode();
    key.session = !key.plain && m_controller && m_controller->session().has_value();
    key.notices = !NoticeFeed::notices().value().isEmpty();
    return key;
}

// A session flag implies panel mode, see keyFor(), so plain mode needs no test here. The narrow
// arrangement shows device and plan lines instead of these cards.
bool HomeView::planCards() const {
    return m_key.wide && m_key.session;
}

// The first notice to arrive or the last to go flips a key flag, and refresh() then rebuilds.
// Changes in between leave the tree alone.
void HomeView::noticesChanged() {
    refresh();
}

void HomeView::refresh() {
    if (!m_controller) return;
    const Key key = keyFor(width());
    if (!(key == m_key)) {
        // Stored before build(), which takes the arrangement from m_key.
        m_key = key;
        build();
        return;
    }
    fill();
}

// The unscaled size is kept beside the spacer so that fitToSize() scales from it each time and
// rounding errors don't add up. The column owns the spacer; m_gaps just borrows it.
QSpacerItem* HomeView::addGap(QVBoxLayout* column, qreal nominal) {
    auto* spacer = new QSpacerItem(0, int(std::round(home_layout::gap(nominal, m_k))),
                                   QSizePolicy::Minimum, QSizePolicy::Fixed);
    column->addSpacerItem(spacer);
    m_gaps.emplace_back(spacer, nominal);
    return spacer;
}

// Replaces the whole tree for the current m_key. The pointers cleared below belong to optional
// parts or to the old layouts; the widget pointers left alone, such as m_connect or m_node, are
// assigned in both arrangements.
void HomeView::build() {
    ++m_builds;
    if (m_root) {
        // Later: the old tree may be inside one of its own handlers right now.
        m_root->hide();
        layout()->removeWidget(m_root);
        m_root->deleteLater();
    }
    // These spacers go away with the old column, so fitToSize() must not find them here.
    m_gaps.clear();
    m_rightLayout = nullptr;
    m_sub = nullptr;
    m_devices = nullptr;
    m_topChip = nullptr;
    m_brandName = nullptr;
    m_topBar = nullptr;
    m_pillBox = nullptr;
    m_pill = nullptr;
    // fill() makes a pill only when the wanted one differs from m_pillShown. Without the reset, an
    // unchanged pill would count as shown and the new, empty box would stay empty.
    m_pillShown.reset();
    m_noticeBar = nullptr;
    m_subUrl = nullptr;
    m_subUrlButton = nullptr;
    m_deviceLineBox = m_planLineBox = nullptr;
    m_deviceLine = m_planLine = nullptr;
    // Before the view has a height, the largest widget size stands in, so the first layout isn't
    // squeezed. fitToSize() works the factor out again once there is a height.
    m_k = home_layout::compactK(height() > 0 ? height() : QWIDGETSIZE_MAX, m_key.notices);

    const int maxWidth = m_key.wide ? home_layout::kWideMaxWidth : home_layout::kNarrowMaxWidth;
    auto* page = new PageColumn(maxWidth);
    page->setObjectName(QStringLiteral("homeColumn"));
    page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const AppLoc& t = loc::L();
    m_button = new ConnectButton(false, QString(), m_actions.toggle, true);
    // The description starts empty and fill() supplies it. The help texts are looked up inside the
    // lambda, at the tap, so they follow a later language change.
    m_routing = new ModeChoice(
        t.homeRoutingLabel(), {pickers::kModeSegments.begin(), pickers::kModeSegments.end()},
        m_controller ? m_controller->mode() : QString(),
        [this](const QString& mode) {
            if (m_controller) spawn(m_controller->setMode(mode));
        },
        QString(),
        [this] { showHelp(loc::L().homeRoutingHelpTitle(), loc::L().homeRoutingHelpBody()); });
    m_routing->setObjectName(QStringLiteral("routingChoice"));
    m_routing->setHelpName(t.homeRoutingHelpTitle());
    // Unlike the routing mode, a picked way goes to the screen's actions and not straight to the
    // controller.
    m_way = new ModeChoice(
        t.homeWayLabel(), {home_page::kWinWaySegments.begin(), home_page::kWinWaySegments.end()},
        m_controller ? m_controller->way() : QString(),
        [this](const QString& way) {
            if (m_actions.pickWinWay) m_actions.pickWinWay(way);
        },
        QString(), [this] { showHelp(loc::L().homeWayHelpTitle(), loc::L().homeWayHelpBody()); });
    m_way->setObjectName(QStringLiteral("wayChoice"));
    m_way->setHelpName(t.homeWayHelpTitle());
    const bool wide = m_key.wide;
    // Must exist before the next call: buildWide() and buildNarrow() both place m_connect in their
    // layouts.
    m_connect =
        new ConnectCard(m_button, {m_routing, m_way}, home_layout::mascotSize(wide, m_k), 0);

    QWidget* content = wide ? buildWide(column) : buildNarrow(column);
    Q_UNUSED(content);

    m_leftBehind = buildLeftBehind();
    column->addWidget(m_leftBehind);

    m_footer = new CardText(QString(), tokens::font(12.5), tokens::color(tokens::kMuted),
                            Qt::AlignHCenter);
    m_footer->setObjectName(QStringLiteral("homeFooter"));
    // A status such as the core's refusal ends with what to do: it wraps rather than lose it.
    m_footer->setWraps(true);
    column->addSpacing(12);
    column->addWidget(m_footer);
    m_panelNote =
        new CardText(loc::L().homePanelUnreachable(), tokens::font(12.5, QFont::Medium),
                     home_layout::toneColor(home_layout::Tone::warning), Qt::AlignHCenter);
    m_panelNote->setObjectName(QStringLiteral("homePanelNote"));
    m_panelNote->setWraps(true);
    column->addWidget(m_panelNote);
    // In the narrow arrangement this takes the spare height and keeps the cards at the top. In the
    // wide one the card row has a stretch of its own and grows instead.
    if (!wide) column->addStretch(1);
    // Starts at zero height; the fitToSize() call at the end of build() gives it its size.
    m_bottom = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    column->addSpacerItem(m_bottom);

    auto* width =
        new ContentWidth(page, wide ? home_layout::kWideMaxWidth : home_layout::kNarrowMaxWidth);
    auto* scroll = new CenteredScroll(width, QMargins(kSidePadding, kTopPadding, kSidePadding, 0));
    scroll->setObjectName(QStringLiteral("homeScroll"));
    m_root = scroll;
    layout()->addWidget(scroll);
    if (isVisible()) scroll->show();  // the layout would only show it at the next turn
    // fill() comes first; fitToSize() then works out m_tight for the present height and hands the
    // device card its data again with that value.
    fill();
    fitToSize();
}

QWidget* HomeView::buildWide(QVBoxLayout* column) {
    const AppLoc& t = loc::L();
    // Created just when there are notices. That is enough because the notices flag is part of the
    // key, so a change from none to some, or back, builds the header again.
    if (m_key.notices && m_actions.makeNoticeBar) m_noticeBar = m_actions.makeNoticeBar(nullptr);
    // Left empty here; fill() puts a pill in when the session calls for one.
    m_pillBox = new QWidget;
    auto* pillLayout = new QHBoxLayout(m_pillBox);
    pillLayout->setContentsMargins(0, 0, 0, 0);
    auto* header =
        new PageHeader(t.homeOverviewTitle(), t.homeOverviewSub(), m_noticeBar, m_pillBox);
    column->addWidget(header);
    addGap(column, 18);

    auto* cards = new QWidget;
    auto* row = new QHBoxLayout(cards);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(18);
    // Stretch 6 to 4: in a row 1018 wide, 1000 remain after the spacing of 18, giving 600 to the
    // connect card and 400 to the right column, minimum widths permitting.
    row->addWidget(m_connect, 6);
    row->addWidget(buildRightColumn(true), 4);
    column->addWidget(cards, 1);
    return cards;
}

QWidget* HomeView::buildNarrow(QVBoxLayout* column) {
    m_topBar = new QWidget;
    m_topBar->setObjectName(QStringLiteral("homeTopBar"));
    auto* bar = new QHBoxLayout(m_topBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    bar->addWidget(new BrandMark(m_actions.openDiagnostics));
    bar->addSpacing(9);
    m_brandName = new CardText(m_config.appName, titleFont(), tokens::color(tokens::kInk));
    // Ignored lets the name shrink below its text width, so a long name gives way in a narrow bar
    // instead of widening the page.
    m_brandName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    bar->addWidget(m_brandName, 1);
    if (!m_key.plain) {
        bar->addSpacing(8);
        m_topChip = new UpdateSubChip(false, true, m_actions.updateSubFromHome, false, 30);
        bar->addWidget(m_topChip);
    }
    column->addWidget(m_topBar);
    if (m_key.notices) addGap(column, 12);
    // Here the bar is made even without notices, unlike in buildWide(), while the gap above it is
    // added just when there are some. The maker may also return null.
    if (m_actions.makeNoticeBar) {
        m_noticeBar = m_actions.makeNoticeBar(nullptr);
        if (m_noticeBar) column->addWidget(m_noticeBar);
    }
    addGap(column, 16);
    column->addWidget(m_connect);
    addGap(column, 12);
    QWidget* right = buildRightColumn(false);
    column->addWidget(right);
    return right;
}

// Has three shapes: four cards sharing the full height (wide with a session), node and speed cards
// at their natural height, or these two followed by the address row or the narrow text lines. The
// node, plan, speed and device cards start with blank data that fill() replaces.
QWidget* HomeView::buildRightColumn(bool fill) {
    const AppLoc& t = loc::L();
    const bool cards = planCards();
    const bool fillCards = fill && cards;
    auto* box = new QWidget;
    m_rightLayout = new QVBoxLayout(box);
    m_rightLayout->setContentsMargins(0, 0, 0, 0);
    m_rightLayout->setSpacing(kCardGap);

    NodeCardData none;
    none.title = t.homeCurrentServer();
    m_node = new NodeCard(
        none,
        [this] {
            // State is read at the tap, not when the card is built, so a list that has arrived or
            // emptied since then picks the right action. The false means not to connect
            // afterwards.
            if (!m_controller) return;
            if (m_controller->nodes().isEmpty()) {
                if (m_actions.recoverNoNodes) m_actions.recoverNoNodes(false);
            } else if (m_actions.openNodeSheet) {
                m_actions.openNodeSheet();
            }
        },
        m_key.wide, fillCards);
    m_speed = new SpeedCards({}, fillCards);
    if (cards) {
        m_sub =
            new HomeSubCard({}, m_key.plain ? std::function<void()>() : m_actions.updateSubFromHome,
                            m_actions.openSubscription, fillCards);
        m_devices = new DeviceCard(
            {}, [this] { showHelp(loc::L().homeDevicesTitle(), loc::L().homeDevicesInfo()); },
            fillCards);
    }
    // The shares split the whole height, so this path returns before the closing stretch, which
    // would take part of it.
    if (fillCards) {
        m_rightLayout->addWidget(m_node, kNodeShare);
        m_rightLayout->addWidget(m_sub, kPlanShare);
        m_rightLayout->addWidget(m_speed, kSpeedShare);
        m_rightLayout->addWidget(m_devices, kDevicesShare);
        return box;
    }
    m_rightLayout->addWidget(m_node);
    if (m_sub) m_rightLayout->addWidget(m_sub);
    m_rightLayout->addWidget(m_speed);
    if (m_devices) m_rightLayout->addWidget(m_devices);
    if (m_key.plain) {
        // 10 - 12 = -2: the layout's own spacing of 12 shrinks to a gap of 10 above the address
        // row.
        m_rightLayout->addSpacing(10 - kCardGap);
        m_rightLayout->addWidget(buildSubUrlRow());
    }
    // Both lines are made whether or not there is data for them; fill() hides a line that has
    // nothing to say.
    if (!m_key.wide && !m_key.plain) {
        m_deviceLineBox = buildNarrowLine(&m_deviceLine, t.homeDevicesHelp(), [this] {
            showHelp(loc::L().homeDevicesTitle(), loc::L().homeDevicesInfo());
        });
        m_rightLayout->addWidget(m_deviceLineBox);
        // Without an openSubscription action the link text is empty as well, so the line shows no
        // link and ignores taps.
        m_planLineBox =
            buildNarrowLine(&m_planLine, m_actions.openSubscription ? t.homeViewSub() : QString(),
                            m_actions.openSubscription);
        m_rightLayout->addWidget(m_planLineBox);
    }
    m_rightLayout->addStretch(1);
    return box;
}

// Fast mode is off but the proxy settings it set could not be given back (a policy or security
// software refuses the change): every program that follows them fails to connect. What that
// leaves, how to turn it off, and a way to try again.
QWidget* HomeView::buildLeftBehind() {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("homeLeftBehind"));
    auto* layout = new QVBoxLayout(box);
    // Its gap above is its own: hidden, it takes no room.
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(8);
    auto* text = new CardText(loc::L().homeProxyLeftBehind(), tokens::font(12.5, QFont::Medium),
                              tokens::color(tokens::kErrorRed), Qt::AlignHCenter);
    text->setObjectName(QStringLiteral("homeLeftBehindText"));
    text->setWraps(true);
    layout->addWidget(text);
    m_leftBehindRetry = new MiniGradientButton(loc::L().homeProxyLeftBehindRetry(), [this] {
        if (m_controller) spawn(m_controller->retryProxyRestore());
    });
    m_leftBehindRetry->setObjectName(QStringLiteral("homeLeftBehindRetry"));
    layout->addWidget(m_leftBehindRetry, 0, Qt::AlignHCenter);
    box->setVisible(m_controller && m_controller->proxyLeftBehind());
    return box;
}

// Returns the row for the layout and hands its label back through `text`, because fill() writes
// the words later. An empty link leaves out the chevron too.
QWidget* HomeView::buildNarrowLine(CardText** text, const QString& link,
                                   std::function<void()> onTap) {
    auto* line = new TapRow(std::move(onTap));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(4);
    *text = new CardText(QString(), tokens::font(12.5), tokens::color(tokens::kMuted));
    row->addWidget(*text, 1);
    if (!link.isEmpty()) {
        const QColor accent = tokens::color(tokens::kBrandBlue);
        row->addWidget(new CardText(link, tokens::font(12.5, QFont::Medium), accent));
        row->addWidget(new GlyphIcon(icons::Glyph::chevronRight, accent, 14));
    }
    return line;
}

QWidget* HomeView::buildSubUrlRow() {
    auto* rowBox = new QWidget;
    rowBox->setObjectName(QStringLiteral("subUrlRow"));
    auto* row = new QHBoxLayout(rowBox);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_subUrl = new QLineEdit;
    m_subUrl->setObjectName(QStringLiteral("subUrlField"));
    m_subUrl->setPlaceholderText(loc::L().homeSubUrlHint());
    // One line beside the small button: the app's roomy field padding would clip the text.
    m_subUrl->setStyleSheet(QStringLiteral("QLineEdit { padding: 0 12px; }"));
    m_subUrl->setFixedHeight(38);
    if (m_controller) m_subUrl->setText(m_controller->subUrl());
    // Setting text leaves the cursor at the end, which would scroll a long address out of view at
    // its start.
    m_subUrl->setCursorPosition(0);
    row->addWidget(m_subUrl, 1);
    m_subUrlButton = new MiniGradientButton(loc::L().homeUpdate(), {});
    m_fetchingShown = true;  // so fill() sets the action
    row->addWidget(m_subUrlButton);
    return rowBox;
}

void HomeView::showHelp(const LocText& title, const LocText& body) {
    // The dialog is started and not waited for, so the tap handler returns at once.
    spawn(home_widgets::showInfoDialog(this, title, body));
}

// Copies the controller's state into the widgets and can be repeated freely. It doesn't compare
// keys: a caller that may face a changed arrangement goes through refresh().
void HomeView::fill() {
    VpnController* c = m_controller;
    if (!c) return;
    const AppLoc& t = loc::L();
    const QString& status = c->status();

    m_connect->setStatus(c->statusText(), status,
                         home_layout::connectSubtitle(status, c->connectedSince(), appClock().now(),
                                                      c->proxyLeftBehind()));
    m_button->setLabel(home_layout::buttonLabel(status));
    // Busy and active are separate: a plan recheck counts towards busy, while the button is made
    // inactive just during connecting.
    m_button->setBusy(home_layout::busyState(status, c->recheckingPlan()));
    m_button->setActive(!c->isConnecting());
    // Any mode other than "Global", an empty one included, gets the rule description. The way
    // below works alike, with tun as the fallback.
    m_routing->setSelected(c->mode(), c->mode() == QLatin1String("Global") ? t.homeModeGlobalDesc()
                                                                           : t.homeModeRuleDesc());
    m_way->setSelected(
        c->way(), c->way() == QLatin1String("fast") ? t.homeWayFastDesc() : t.homeWayTunDesc());

    const QList<ProxyNode>& nodes = c->nodes();
    // The list is recognised by its buffer address and length, which spares reading codes and tags
    // on each notification. This relies on a changed list bringing another buffer or length. The
    // count starts at -1, so even an empty first list (0 against -1) is read once.
    if (nodes.constData() != m_linesSeen || nodes.size() != m_linesCount) {
        m_linesSeen = nodes.constData();
        m_linesCount = nodes.size();
        m_codes = node_regions::nodeRegionCodes(nodes);
        m_tags = KernelConfig::tagsFor(nodes);
    }
    NodeCardData node;
    node.title = t.homeCurrentServer();
    node.name = c->nodeName();
    const int selected = c->selected();
    // The selected index may be negative or, after the list shrinks, past the end; the region code
    // then stays unset.
    if (selected >= 0 && selected < m_codes.size()) node.regionCode = m_codes[selected];
    node.delay =
        nodes.isEmpty() ? std::nullopt : home_layout::currentDelay(m_tags, selected, c->delays());
    node.testing = c->testing();
    // The last argument is true only for a measured delay of 0 or more. With no value, or with -1,
    // it is false.
    node.subLine =
        home_layout::nodeSubLine(c->runningNodeIfStale(), node.name, c->autoFastest(),
                                 c->userPicked(), !nodes.isEmpty(), node.delay && *node.delay >= 0);
    m_node->setData(node);

    const bool updating = c->refreshingSub() || c->loadNodesInFlight();
    const std::optional<AirportSession>& session = c->session();
    // The session is tested beside the card because retranslate() calls fill() without checking
    // the key, so the card may still be there after the session has gone.
    if (m_sub && session) {
        HomeSubCardData plan;
        plan.updating = updating;
        plan.updateEnabled = !c->subUpdateBlocked();
        const bool none = plan_format::planHasNone(*session);
        // Three cases: no plan gives the "no plan yet" words, a plan without a name gets a general
        // title, and otherwise the plan's own name is used. Without a plan the expiry stays empty
        // and the auto-update note is hidden.
        plan.planName =
            none ? t.homeNoPlanYet()
                 : (session->planName.isEmpty() ? t.meSubscribePlan() : session->planName);
        plan.usedText = plan_format::formatPlanGb(session->used);
        plan.totalText = plan_format::formatPlanGb(session->total);
        plan.ratio = home_layout::usageBar(session->used, session->total).ratio;
        plan.serverCount = int(nodes.size());
        if (!none) plan.expiryText = plan_format::formatPlanDate(session->expiredAt);
        plan.autoUpdateShown = !none;
        m_sub->setData(plan);
    }
    // The same three values are set in fitToSize(), since m_tight can change on a resize with no
    // controller notification. Keep the two calls alike.
    if (m_devices) m_devices->setData({c->aliveIp(), c->deviceLimit(), !m_tight});

    SpeedData speed;
    speed.downText = formatters::formatSpeed(c->downRate());
    speed.upText = formatters::formatSpeed(c->upRate());
    speed.sparklines = m_key.wide;
    if (speed.sparklines) {
        speed.downHistory = c->downHistory();
        speed.upHistory = c->upHistory();
    }
    m_speed->setData(speed);

    m_footer->setText(c->message());
    m_footer->setVisible(!c->message().isEmpty());
    m_leftBehind->setVisible(c->proxyLeftBehind());
    // Disabled while a retry is running, so a second one can't be started from here.
    m_leftBehindRetry->setEnabled(!c->retryingProxyRestore());
    m_panelNote->setVisible(c->panelUnreachable());

    if (m_pillBox) {
        // The result depends on the clock as well as the session, so it can change between two
        // calls with the same session. Comparing with m_pillShown avoids making a new widget at
        // each notification.
        const std::optional<home_layout::Pill> pill =
            home_layout::subscriptionPill(session, appClock().now());
        if (pill != m_pillShown) {
            m_pillShown = pill;
            // Deleting null does nothing, and Qt takes a deleted widget out of its layout, so the
            // box holds at most one pill.
            delete m_pill;
            m_pill = pill ? new HeaderPill(pill->text, pill->good) : nullptr;
            if (m_pill) m_pillBox->layout()->addWidget(m_pill);
        }
    }
    if (m_topChip) {
        m_topChip->setState(updating, !c->subUpdateBlocked());
        // An updating chip can have another full width, so the fit follows the new state.
        fitTopBar();
    }
    if (m_subUrlButton) {
        const bool fetching = c->fetchingSub();
        // Label and action change just when the fetching state flips. After a build the flag is
        // true, so with no fetch running, false against true installs the label and the action.
        if (fetching != m_fetchingShown) {
            m_fetchingShown = fetching;
            m_subUrlButton->setLabel(fetching ? QStringLiteral("…") : t.homeUpdate());
            if (fetching) {
                // With no action a tap during a fetch does nothing, so it can't start another.
                m_subUrlButton->setOnTap({});
            } else {
                m_subUrlButton->setOnTap([this] {
                    // The address is read at the tap, so what the user has typed is used, not the
                    // text the field was built with.
                    if (m_controller && m_subUrl)
                        spawn(m_controller->updateSubscription(m_subUrl->text()));
                });
            }
        }
    }
    if (m_deviceLineBox) {
        // No value means there is nothing to show about devices, and the line is hidden with its
        // link.
        const std::optional<QString> devices =
            home_layout::deviceText(true, c->aliveIp(), c->deviceLimit());
        m_deviceLineBox->setVisible(devices.has_value());
        if (devices) m_deviceLine->setText(t.homeDevicesLine(*devices));
    }
    if (m_planLineBox) {
        const bool plan = session && !plan_format::planHasNone(*session);
        m_planLineBox->setVisible(plan);
        if (plan)
            m_planLine->setText(
                t.homePlanRemaining(plan_format::formatPlanGb(session->remaining())));
    }
}

// Chooses between the chip's words and its icon from three widths: the brand name, the chip with
// its current words, and the bar. It has to run again when one of them changes. In the wide
// arrangement both pointers are null and it does nothing.
void HomeView::fitTopBar() {
    if (!m_topChip || !m_topBar) return;
    const qreal name = home_widgets::measureTextWidth(this, m_config.appName, titleFont());
    m_topChip->setIconOnly(home_layout::topBarChipIconOnly(
        name, UpdateSubChip::fullWidth(m_topChip->updating(), this), m_topBar->width()));
}

// Adapts the existing tree to the height without rebuilding. m_k and m_tight come first because
// the sizes below are derived from them.
void HomeView::fitToSize() {
    const int h = height();
    if (h <= 0 || !m_connect) return;
    m_k = home_layout::compactK(h, m_key.notices);
    m_tight = home_layout::isTight(h);
    for (auto& [spacer, nominal] : m_gaps) {
        spacer->changeSize(0, int(std::round(home_layout::gap(nominal, m_k))), QSizePolicy::Minimum,
                           QSizePolicy::Fixed);
    }
    // The bottom spacing depends on whether the shell shows its bottom bar, which is why
    // showEvent() connects that signal to this method.
    const bool bar = ShellChrome::hasBottomNavOf(this);
    m_bottom->changeSize(0, int(std::round(home_layout::bottomSpacing(bar, 0, m_k))),
                         QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_connect->setMascotSize(home_layout::mascotSize(m_key.wide, m_k));
    // Passing 0 lifts the minimum, so in the narrow arrangement the card keeps its natural height.
    m_connect->setMinHeight(m_key.wide ? home_layout::connectMinHeight(h) : 0);
    if (m_devices) {
        // Stretch factors matter just where the four cards share the column's height.
        if (m_rightLayout && m_rightLayout->indexOf(m_devices) >= 0 && planCards())
            m_rightLayout->setStretchFactor(m_devices,
                                            m_tight ? kDevicesShareTight : kDevicesShare);
        if (m_controller)
            m_devices->setData({m_controller->aliveIp(), m_controller->deviceLimit(), !m_tight});
    }
    // Changing a spacer's size doesn't tell its layout, so the column is made to measure again. It
    // is found by the object name given in build(); the two strings must match.
    if (auto* page = m_root ? m_root->findChild<QWidget*>(QStringLiteral("homeColumn")) : nullptr)
        page->layout()->invalidate();
    fitTopBar();
}

void HomeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Crossing the wide limit needs another tree. build() fits the size itself, hence the return.
    const Key key = keyFor(event->size().width());
    if (!(key == m_key)) {
        m_key = key;
        build();
        return;
    }
    fitToSize();
}

void HomeView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ShellChrome* chrome = ShellChrome::of(this);
    // The view may be shown under another shell than before. The old connection is dropped first,
    // so a shell left behind no longer triggers a fit; m_chrome turns null by itself if that shell
    // was destroyed.
    if (chrome != m_chrome) {
        if (m_chrome) disconnect(m_chrome, nullptr, this, nullptr);
        m_chrome = chrome;
        if (chrome) connect(chrome, &ShellChrome::hasBottomNavChanged, this, &HomeView::fitToSize);
    }
    // Fitted at each show, because the shell and its bottom bar may have changed while the view
    // was hidden.
    fitToSize();
}
