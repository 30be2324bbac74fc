#include "app/root_gate.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/diag/diag_log.h"
#include "app/home/home_page.h"
#include "app/l10n/loc.h"
#include "app/pages/auth_page.h"
#include "app/pages/login_screen.h"
#include "app/pages/main_shell.h"
#include "app/pages/support_page.h"
#include "app/prefs/store.h"
#include "app/services/vpn_controller.h"
#include "app/ui/glass_busy.h"
#include "app/ui/tokens.h"
#include "app/webview/gateway_web.h"
#include "engine/first_frame_mark.h"

namespace {

// Writes the start benchmark's mark at the first paint of a screen with content.
class FirstPaintMark : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            engine::first_frame::Mark();
            deleteLater();
        }
        return false;
    }
};

}  // namespace

RootGate::RootGate(BrandConfig config, QWidget* parent, const engine::AssetBundle* assets)
    : QWidget(parent),
      m_config(std::move(config)),
      m_layers(new QStackedLayout(this)),
      m_assets(assets) {
    setObjectName(QStringLiteral("rootGate"));
    if (!m_config.airportMode()) {
        // The home screen makes, starts and disposes its own controller.
        HomePageArgs args;
        args.config = m_config;
        args.controllerOptions.assets = m_assets;
        auto* home = new HomePage(std::move(args), this);
        show(Stage::home, home, home->controller());
        return;
    }
    // A transparent page with the spinner alone while the token is read.
    auto* waiting = new QWidget(this);
    waiting->setObjectName(QStringLiteral("gateSpinner"));
    auto* centre = new QVBoxLayout(waiting);
    centre->addWidget(glass::spinner(32), 0, Qt::AlignCenter);
    show(Stage::reading, waiting);
    // After the first frame, so the spinner is what the user sees while the store is read.
    QTimer::singleShot(0, this, &RootGate::readToken);
}

RootGate::~RootGate() {
    if (m_controller) m_controller->dispose();
}

void RootGate::readToken() {
    const bool signedIn = !Store::getToken().isEmpty();
    m_webMount = new gateway_web::GatewayWebMount(m_config.apiBaseUrls, this);
    if (signedIn) {
        showShell();
        return;
    }
    LoginScreen* screen = showSignIn();
    if (Store::savedSignInUnreadable()) {
        // Said once: what cannot be opened now never will be (another key, user or computer), so
        // the account it belonged to goes as at a sign-out.
        DiagLog::add(
            QStringLiteral("登录: 存着的登录信息打不开了(密钥换过,或不是这个用户/电脑的),"
                           "请用户重新登录"));
        Store::clearAuth();
        screen->setError(loc::L().authSavedSignInUnreadable());
    }
}

LoginScreen* RootGate::showSignIn() {
    LoginScreen::Links links;
    if (SupportEntry::visible(m_config))
        links.supportLink = [](const BrandConfig& config) { return SupportTextLink(config); };
    links.openAuth = [](QWidget* context, AuthMode mode) { return AuthPage::open(context, mode); };
    auto* screen = new LoginScreen(
        m_config, [this] { showShell(); }, std::move(links), this);
    show(Stage::signIn, screen);
    return screen;
}

void RootGate::showShell() {
    VpnControllerOptions options;
    options.assets = m_assets;
    // Logging out ends the shell from inside one of its own pages: switch after that call.
    auto* shell = new MainShell(
        m_config, [this] { QTimer::singleShot(0, this, &RootGate::showSignIn); }, options, this);
    show(Stage::shell, shell, shell->controller());
}

void RootGate::show(Stage stage, QWidget* screen, VpnController* controller) {
    // The controller lives with the screen that owns it; disposed first, so nothing it still
    // awaits can reach the screens.
    if (m_controller && m_controller != controller) m_controller->dispose();
    m_controller = controller;
    while (m_layers->count() > 0) {
        QWidget* old = m_layers->widget(0);
        m_layers->removeWidget(old);
        old->deleteLater();
    }
    // The spinner is not content: the mark waits for the screen that follows it.
    if (stage != Stage::reading && engine::first_frame::MarkPending())
        screen->installEventFilter(new FirstPaintMark(screen));
    m_layers->addWidget(screen);
    m_stage = stage;
}

void RootGate::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), tokens::color(tokens::kPage));
}
