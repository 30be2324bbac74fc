/*
 * Holds the signed-in part of the app: one stack of pages, a side rail for wide windows and a
 * bottom bar for narrow ones. goTab() is the common way in: it creates a page on its first visit,
 * shows it and brings both navigations in line with m_tab. The pages share one VpnController and
 * reach each other through callbacks passed in by makePage(). When the gateway reports an ended
 * session, a dialog appears once and leads to the sign-out.
 */
#include "app/pages/main_shell.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTimer>

#include "app/account/logout_dialogs.h"
#include "app/account/logout_flow.h"
#include "app/account/renew_flow.h"
#include "app/diag/diag_log.h"
#include "app/home/home_page.h"
#include "app/l10n/loc.h"
#include "app/net/airport_gateway.h"
#include "app/pages/nodes_page.h"
#include "app/pages/orders_page.h"
#include "app/pages/plans_page.h"
#include "app/pages/settings_page.h"
#include "app/pages/subscription_page.h"
#include "app/pages/support_page.h"
#include "app/pages/website_entry.h"
#include "app/panel/v2board.h"
#include "app/prefs/store.h"
#include "app/ui/nav.h"
#include "app/ui/shell_chrome.h"

// The order matters: phoneTabs() uses the tab constants as positions in this list, and takes its
// last entry for Settings.
QList<MainShell::NavItem> MainShell::navItems() {
    const AppLoc& l = loc::L();
    return {{kHome, icons::Glyph::home, l.navHome()},
            {kNodes, icons::Glyph::servers, l.navNodes()},
            {kSubscription, icons::Glyph::subscription, l.navSubscription()},
            {kPlans, icons::Glyph::plans, l.navPlans()},
            {kOrders, icons::Glyph::orders, l.navOrders()},
            {kSettings, icons::Glyph::settings, l.navSettings()}};
}

QList<MainShell::NavItem> MainShell::phoneTabs() {
    const QList<NavItem> all = navItems();
    return {all.at(kHome), all.at(kNodes), all.at(kSubscription), all.last()};
}

int MainShell::phonePositionOf(int tab) {
    const QList<NavItem> tabs = phoneTabs();
    for (int i = 0; i < tabs.size(); ++i) {
        if (tabs.at(i).tab == tab) return i;
    }
    // Plans and Orders have no place of their own in the bar, so they light up position 2,
    // Subscription. Settings is found by the loop at position 3.
    return 2;
}

MainShell::MainShell(BrandConfig config, std::function<void()> onLogout,
                     VpnControllerOptions options, QWidget* parent)
    : QWidget(parent), m_config(std::move(config)), m_onLogout(std::move(onLogout)) {
    setObjectName(QStringLiteral("mainShell"));
    // Created and started before any page, because makePage() hands this pointer to the pages. It
    // reads m_config, as the parameter has been moved from.
    m_vpn = new VpnController(m_config, std::move(options), this);
    m_vpn->setObjectName(QStringLiteral("vpnController"));
    m_vpn->start();

    m_body = new QWidget;
    auto* row = new QHBoxLayout(m_body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_stack = new QStackedWidget;
    m_stack->setObjectName(QStringLiteral("shellTabs"));
    for (int i = 0; i < kTabs; ++i) {
        // m_pages and the stack grow together, so a tab's number is its index in both. A null
        // entry marks a page not yet made.
        m_pages.append(nullptr);
        // Unvisited tabs hold an empty box, so nothing of theirs loads before it is shown.
        auto* empty = new QWidget;
        empty->setFixedSize(0, 0);
        m_stack->addWidget(empty);
    }
    row->addWidget(m_stack, 1);
    m_chrome = new ShellChrome(m_body, true, this);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_chrome);

    // The body settles its size after this widget's resize: the bar follows the body itself.
    m_body->installEventFilter(this);
    // Home is always made here. back() can therefore switch to it without calling ensurePage(),
    // and Home gets the chance to register its update function before another page asks for it.
    ensurePage(kHome);
    m_stack->setCurrentIndex(kHome);
    m_wide = false;
    buildNav();
    arrange();

    connect(&AirportGateway::instance().sessionEndedSignal(), &SessionEndedSignal::ended, this,
            &MainShell::onSessionEnded);

    // The stored e-mail arrives after the first frame.
    QTimer::singleShot(0, this, [this] {
        // Kept in the member as well as shown, so that a rail rebuilt later by buildNav() starts
        // with it.
        m_email = Store::getEmail();
        if (m_rail) m_rail->setEmail(m_email);
    });
}

MainShell::~MainShell() {
    // Runs before Qt deletes the child objects, so the controller is disposed of while the shell's
    // children still exist.
    if (m_vpn) m_vpn->dispose();
}

QWidget* MainShell::page(int tab) const {
    return tab >= 0 && tab < kTabs ? m_pages.at(tab) : nullptr;
}

QWidget* MainShell::makePage(int tab) {
    if (tab == kHome) {
        HomePageArgs args;
        args.config = m_config;
        args.controller = m_vpn;
        args.onOpenPlans = [this] { goTab(kPlans); };
        // The home page supplies the update function, and the subscription page reaches it through
        // runUpdateSub(); neither page has to know the other.
        args.registerUpdateSub = [this](std::function<QCoro::Task<>()> update) {
            m_updateSub = std::move(update);
        };
        args.onOpenSubscription = [this] { goTab(kSubscription); };
        return new HomePage(std::move(args));
    }
    if (tab == kNodes) return new NodesPage(m_vpn, [this] { goTab(kHome); });
    if (tab == kPlans) {
        // The session's plan, marked among the cards.
        qint64 planId = 0;
        // Stays 0 when there is no session or the session names no plan.
        if (m_vpn && m_vpn->session()) planId = m_vpn->session()->planId.value_or(0);
        return new PlansPage(planId);
    }
    if (tab == kSubscription) {
        SubscriptionPageArgs args;
        args.config = m_config;
        args.refreshTick = [this](QObject* receiver, std::function<void()> onTick) {
            // The receiver is the connection's context, so the callback stops with it and cannot
            // run on a deleted page.
            connect(this, &MainShell::planRefreshTickChanged, receiver,
                    [onTick = std::move(onTick)](int) { onTick(); });
        };
        args.controller = m_vpn;
        if (m_config.airportMode()) args.onUpdateSubscription = [this] { return runUpdateSub(); };
        args.onRenew = [this](qint64 planId, ToastFn notify) {
            // The renewal may still be running when the shell is gone, so its way to the plans
            // page goes through a guarded pointer.
            QPointer<MainShell> self(this);
            return renew_flow::runRenew(
                this,
                [self] {
                    if (self) self->goTab(kPlans);
                },
                planId, std::move(notify));
        };
        args.onOpenPlans = [this] { goTab(kPlans); };
        args.onOpenOrders = [this] { goTab(kOrders); };
        return new SubscriptionPage(std::move(args));
    }
    if (tab == kOrders) return new OrdersPage;
    // The last tab: Settings.
    SettingsPageArgs args;
    args.config = m_config;
    args.onLogout = m_onLogout;
    args.controller = m_vpn;
    if (SupportEntry::visible(m_config)) {
        args.openSupport = [this] { spawn(SupportEntry::open(this, m_config)); };
    }
    if (WebsiteEntry::visible(m_config)) {
        args.openWebsite = [config = m_config] { return WebsiteEntry::open(config); };
    }
    return new SettingsPage(std::move(args));
}

void MainShell::ensurePage(int tab) {
    if (m_pages.at(tab)) return;
    QWidget* made = makePage(tab);
    QWidget* empty = m_stack->widget(tab);
    // Inserting first pushes the placeholder one place on: for tab 2 the page sits at 2 and the
    // empty box at 3. Removing the box moves the later tabs back, so index and tab number agree
    // again.
    m_stack->insertWidget(tab, made);
    m_stack->removeWidget(empty);
    // removeWidget() only takes the box out of the stack and does not delete it.
    empty->deleteLater();
    m_pages[tab] = made;
}

void MainShell::goTab(int tab) {
    if (tab < 0 || tab >= kTabs) return;
    // Sent only on arrival from another tab, and before ensurePage(). A page made by this same
    // visit is not connected yet and so gets no tick on top of its first load.
    if (tab == kSubscription && tab != m_tab) {
        ++m_planRefreshTick;
        emit planRefreshTickChanged(m_planRefreshTick);
    }
    m_tab = tab;
    m_visited.insert(tab);
    ensurePage(tab);
    m_stack->setCurrentIndex(tab);
    syncNav();
}

QCoro::Task<> MainShell::runUpdateSub() {
    if (!m_updateSub) co_return;
    // The local copy keeps the function and its captures alive through the wait, even if another
    // one is registered meanwhile.
    auto update = m_updateSub;
    co_await update();
}

void MainShell::buildNav() {
    // Also used for rebuilding: the old rail and bar go first, and deleting a null pointer does
    // nothing.
    delete m_rail;
    delete m_bar;
    QList<NavEntry> railEntries;
    for (const NavItem& item : navItems()) railEntries.append({item.icon, item.label});
    SideNavConfig rail;
    rail.entries = railEntries;
    rail.selected = m_tab;
    rail.onSelect = [this](int i) { goTab(navItems().value(i, navItems().at(kSubscription)).tab); };
    rail.brandName = m_config.appName;
    rail.tagline = loc::L().appTagline();
    rail.email = m_email;
    rail.onAccount = [this] { goTab(kTabs - 1); };
    if (SupportEntry::visible(m_config)) {
        rail.onSupport = [this] { spawn(SupportEntry::open(this, m_config)); };
        rail.supportLabel = loc::L().setSupportTitle();
    }
    m_rail = new SideNav(rail);
    m_rail->setObjectName(QStringLiteral("sideNav"));
    static_cast<QHBoxLayout*>(m_body->layout())->insertWidget(0, m_rail);

    QList<NavEntry> barEntries;
    for (const NavItem& item : phoneTabs()) barEntries.append({item.icon, item.label});
    // Child of the body but not part of its layout: the bar floats over the pages, and placeBar()
    // has to position it.
    m_bar = new GlassNavBar(
        barEntries, phonePositionOf(m_tab), [this](int i) { goTab(phoneTabs().value(i).tab); }, 0,
        m_body);
    m_bar->setObjectName(QStringLiteral("navBar"));
    // The new widgets have no visibility set yet; this makes the next arrange() do its work even
    // if the width class is unchanged.
    m_arranged = false;
}

void MainShell::syncNav() {
    if (m_rail) m_rail->setSelected(m_tab);
    if (m_bar) m_bar->setSelected(phonePositionOf(m_tab));
}

void MainShell::arrange() {
    const bool wide = width() >= kRailFrom;
    // Most resizes stay on the same side of the limit and need no switch.
    if (m_arranged && wide == m_wide) return;
    m_arranged = true;
    m_wide = wide;
    m_rail->setVisible(wide);
    m_bar->setVisible(!wide);
    m_chrome->setHasBottomNav(!wide);
    placeBar();
}

void MainShell::placeBar() {
    if (!m_bar || m_wide) return;
    // The bar has a fixed height and no size hint of its own.
    const int h = m_bar->sizeHint().isValid() ? m_bar->sizeHint().height() : m_bar->height();
    // Sits along the lower edge: in a body of 400x800 with a bar 64 high it gets y = 800 - 64 =
    // 736 and the full width of 400.
    m_bar->setGeometry(0, m_body->height() - h, m_body->width(), h);
    m_bar->raise();
}

void MainShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
    // The body is laid out after this widget; place the overlay once its size is known.
    QTimer::singleShot(0, this, &MainShell::placeBar);
    placeBar();
}

bool MainShell::eventFilter(QObject* watched, QEvent* event) {
    // Only watches the resize; the event still goes on to the body.
    if (watched == m_body && event->type() == QEvent::Resize) placeBar();
    return QWidget::eventFilter(watched, event);
}

bool MainShell::event(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // The labels were copied as text when the navigation was built, so a new language needs
        // new widgets. arrange() must follow to show the right one of the two.
        buildNav();
        arrange();
        syncNav();
    }
    return QWidget::event(event);
}

// The panel refused the stored token: nothing of the account works until the user signs in
// again, so this is said once, over everything, and leads only to the sign-in screen.
void MainShell::onSessionEnded() {
    const std::optional<QString> message = V2Board::endedSession();
    // The flag is not cleared again in this class, so repeated signals while the dialog is open,
    // or after it, do not stack up further dialogs.
    if (!message || m_sessionEndedShown) return;
    m_sessionEndedShown = true;
    DiagLog::add(QStringLiteral("登录已失效,请用户重新登录: ") + *message);
    spawn(endSession(*message));
}

QCoro::Task<> MainShell::endSession(QString message) {
    QPointer<MainShell> self(this);
    auto shown = glass::showGlassDialog(
        this,
        [message](glass::DialogRoute& route) {
            return logout_dialogs::sessionEnded(route, message);
        },
        false);
    const std::optional<QVariant> answer = co_await std::move(shown);
    // Without an answer the user stays in the shell; any answer at all leads to the sign-out.
    if (!self || !answer) co_return;
    auto out = logout_flow::signOut(this, m_onLogout, m_vpn);
    co_await std::move(out);
}

bool MainShell::back() {
    // Returning false at Home lets the key and mouse handlers pass the event on to QWidget. There
    // is no history: from every other tab the way back is straight to Home.
    if (m_tab == kHome) return false;
    m_tab = kHome;
    m_stack->setCurrentIndex(kHome);
    syncNav();
    return true;
}

void MainShell::keyPressEvent(QKeyEvent* event) {
    // back() stands last in the condition, so it changes the tab only when the key and modifiers
    // already match.
    if (event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier && back()) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Back && back()) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MainShell::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::BackButton && back()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}
