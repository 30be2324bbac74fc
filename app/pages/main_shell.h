#pragma once

#include <QCoro/QCoroTask>

#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>

#include "app/brand_config.h"
#include "app/services/vpn_controller.h"
#include "app/ui/icons.h"

class GlassNavBar;
class QStackedWidget;
class ShellChrome;
class SideNav;

// The signed-in shell: the session's one connection controller, six tabs whose pages are made on
// their first visit and then kept, a side rail from 760 px and a bottom bar below that.
class MainShell : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kTabs = 6;
    static constexpr int kRailFrom = 760;
    static constexpr int kHome = 0, kNodes = 1, kSubscription = 2, kPlans = 3, kOrders = 4,
                         kSettings = 5;

    struct NavItem {
        int tab;
        icons::Glyph icon;
        QString label;
    };
    // Rebuilt from the current language on every use.
    static QList<NavItem> navItems();
    static QList<NavItem> phoneTabs();
    // The bottom bar's position for a tab; the My-plan entry for tabs without one.
    static int phonePositionOf(int tab);

    MainShell(BrandConfig config, std::function<void()> onLogout, VpnControllerOptions options = {},
              QWidget* parent = nullptr);
    ~MainShell() override;

    VpnController* controller() const { return m_vpn; }
    int tab() const { return m_tab; }
    QSet<int> visited() const { return m_visited; }
    int planRefreshTick() const { return m_planRefreshTick; }
    QString email() const { return m_email; }
    bool railShown() const { return m_wide; }
    // The page of a tab, null before its first visit.
    QWidget* page(int tab) const;
    SideNav* sideNav() const { return m_rail; }
    GlassNavBar* navBar() const { return m_bar; }

    void goTab(int tab);
    // The home screen's subscription update, once it registered one; finishes at once without.
    QCoro::Task<> runUpdateSub();

  signals:
    void planRefreshTickChanged(int tick);

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QWidget* makePage(int tab);
    void ensurePage(int tab);
    void arrange();
    void buildNav();
    void syncNav();
    void placeBar();
    // The back rule: true when the request was taken (any tab but Home).
    bool back();
    void onSessionEnded();
    QCoro::Task<> endSession(QString message);

    BrandConfig m_config;
    std::function<void()> m_onLogout;
    QPointer<VpnController> m_vpn;
    int m_tab = kHome;
    QSet<int> m_visited{kHome};
    int m_planRefreshTick = 0;
    QString m_email;
    std::function<QCoro::Task<>()> m_updateSub;
    bool m_wide = false;
    bool m_arranged = false;
    bool m_sessionEndedShown = false;

    ShellChrome* m_chrome;
    QWidget* m_body;
    QStackedWidget* m_stack;
    QList<QWidget*> m_pages;  // null until visited
    SideNav* m_rail = nullptr;
    GlassNavBar* m_bar = nullptr;
};
