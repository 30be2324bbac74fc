// The registration, reset and plans pages, the plans served by the stand-in panel on loopback,
// preferences in a folder of their own.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

#include "app/account/logout_dialogs.h"
#include "app/async/async.h"
#include "app/l10n/loc.h"
#include "app/net/airport_gateway.h"
#include "app/pages/auth_page.h"
#include "app/pages/plans_page.h"
#include "app/panel/account_api.h"
#include "app/prefs/pref_store.h"
#include "app/prefs/store.h"
#include "app/ui/glass_decor.h"
#include "app/ui/glass_route.h"
#include "fixtures/stand_in_panel.h"
#include "tools/screenshot/shots.h"

namespace {

// Builds the account views and registers them by name; nothing is built until the tool calls an
// entry's function. The form and plan views first swap the shared PrefStore for one in a temporary
// folder, which stays until the process ends, so saved state never reaches the user's own file.
// The form views then set the shared GuestConfig, fill the fields and push the page into the state
// to show. The plan views instead run a local panel, point the shared gateway at it and wait for
// the page to load.
void ownPrefs() {
    static QTemporaryDir prefsDir;
    PrefStore::replaceInstance(std::make_unique<PrefStore>(prefsDir.filePath("prefs.json")));
}

// Registration with a provider whitelist and an error from the form; reset with its code field.
QWidget* authView(const QSize& size, AuthMode mode) {
    ownPrefs();
    GuestConfig guest;
    guest.isEmailVerify = true;
    guest.emailWhitelistSuffix = {QStringLiteral("gmail.com"), QStringLiteral("outlook.com"),
                                  QStringLiteral("qq.com")};
    // Set before the page is built, so the page finds this configuration whenever it first looks.
    GuestConfig::last() = guest;
    auto* host = new AuroraBackground(new QWidget);
    host->resize(size);
    auto* page = new AuthPage(mode, host);
    // Placed by hand over the host, so the host needs its size first; host->rect() would otherwise
    // still be the default one.
    page->setGeometry(host->rect());
    // The lookups go by object name and must follow the names AuthPage gives its fields: findChild
    // returns null for an unknown one.
    page->findChild<QLineEdit*>("authEmail")->setText(QStringLiteral("someone@example.org"));
    if (mode == AuthMode::signUp) {
        // Both password fields hold the same text, so a mismatch cannot be the error that shows.
        page->findChild<QLineEdit*>("authPassword")->setText(QStringLiteral("longenough"));
        page->findChild<QLineEdit*>("authRepeat")->setText(QStringLiteral("longenough"));
        // Refused before anything is sent: the address is outside the whitelist.
        spawn(page->submit());
    } else {
        page->startCooldown();
    }
    return host;
}

// A registration whose answer was lost: the form says it may have gone through.
QWidget* authUnconfirmed(const QSize& size) {
    ownPrefs();
    GuestConfig::last() = GuestConfig();
    auto* host = new AuroraBackground(new QWidget);
    host->resize(size);
    auto* page = new AuthPage(AuthMode::signUp, host);
    page->setGeometry(host->rect());
    page->findChild<QLineEdit*>("authEmail")->setText(QStringLiteral("someone@example.org"));
    page->findChild<QLineEdit*>("authPassword")->setText(QStringLiteral("longenough"));
    page->findChild<QLineEdit*>("authRepeat")->setText(QStringLiteral("longenough"));
    // Puts the form into its failed state directly, with no submit. The text is taken in the
    // current language, which the tool sets before it builds a view.
    page->fail(loc::L().authRegisterUnconfirmed());
    return host;
}

// Keeps the stand-in alive as long as the view. With `failing` the plan list answers 500, for
// the warning empty view.
class PlansStage : public QWidget {
  public:
    // The order matters: the panel has its plans and any failure script, and the gateway and login
    // point at it, before the page exists and can ask for the list.
    PlansStage(const QSize& size, bool failing) {
        ownPrefs();
        m_panel = std::make_unique<StandInPanel>();
        QJsonArray plans;
        const char* names[] = {"Lite 50 GB", "Pro 200 GB", "Max 500 GB", "Family 1 TB",
                               "Traffic pack"};
        const int gb[] = {50, 200, 500, 1024, 100};
        for (int i = 0; i < 5; ++i) {
            // For i = 1 this gives id 2, "Pro 200 GB", 3 devices and prices 2400, 6600 and 24000.
            // The last entry, id 5, carries a one-time price and no periods.
            QJsonObject plan{{"id", i + 1},
                             {"name", names[i]},
                             {"transfer_enable", gb[i]},
                             {"reset_traffic_method", i == 4 ? 2 : 1},
                             {"content", QStringLiteral("<p>All lines, %1 devices</p><p>Streaming "
                                                        "unlocked</p>")
                                             .arg(i + 2)}};
            if (i == 4) {
                plan.insert("onetime_price", 990);
            } else {
                plan.insert("month_price", 1200 * (i + 1));
                plan.insert("quarter_price", 3300 * (i + 1));
                plan.insert("year_price", 12000 * (i + 1));
            }
            plans.append(plan);
        }
        m_panel->setPlansJson(QJsonDocument(plans).toJson(QJsonDocument::Compact));
        if (failing) {
            StandInPanel::Script broken;
            broken.status = 500;
            m_panel->script(QStringLiteral("/api/v1/user/plan/fetch"), broken);
        }
        AirportGateway::instance().setBases(m_panel->baseUrls());
        Store::saveAuth(m_panel->authToken(), QStringLiteral("user@example.org"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* page = new PlansPage(2);
        layout->addWidget(new AuroraBackground(page));
        resize(size);
        // Retries over a failing panel take longer than the tool's settling time.
        QElapsedTimer timer;
        timer.start();
        // The replies arrive through this same event loop, so it has to run while waiting. After 9
        // seconds the view is returned in whatever state it has reached.
        while (page->loading() && timer.elapsed() < 9000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

  private:
    // Destroyed before the QWidget base deletes its children, so the page outlives the panel for a
    // moment and must not need it while closing.
    std::unique_ptr<StandInPanel> m_panel;
};

// The panel ended the session: its own words under the title, and the way back to sign-in.
QWidget* sessionEnded(const QSize& size) {
    auto* page = new AuroraBackground(new QWidget);
    page->resize(size);
    glass::pushGlassDialog(page, [](glass::DialogRoute& route) {
        // The panel's message is passed as it came, so it stays Chinese whatever language the tool
        // was given.
        return logout_dialogs::sessionEnded(route, QStringLiteral("未登录或登陆已过期"));
    });
    return page;
}

// The constructor appends to the shared list. Keep names unique across the shots files, as --view
// takes the first match.
const shots::Register sessionEndedDialog{
    {"session-ended", "The panel ended the session: its message and the way to sign in again",
     sessionEnded}};
const shots::Register registerPage{{"auth-register",
                                    "Registration with the provider notice and an error",
                                    [](const QSize& s) { return authView(s, AuthMode::signUp); }}};
const shots::Register registerUnconfirmed{
    {"auth-register-unconfirmed", "Registration whose answer was lost: it may have gone through",
     authUnconfirmed}};
const shots::Register resetPage{{"auth-reset", "Password reset with the code counting down",
                                 [](const QSize& s) { return authView(s, AuthMode::reset); }}};
const shots::Register plansPage{{"plans", "The plan store with five plans, one highlighted",
                                 [](const QSize& s) { return new PlansStage(s, false); }}};
const shots::Register plansFailed{{"plans-failed", "The plan store after a failed load",
                                   [](const QSize& s) { return new PlansStage(s, true); }}};

}  // namespace
