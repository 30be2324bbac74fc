#include "app/root_gate.h"

#include <QPainter>
#include <QTimer>

#include "app/pages/login_screen.h"
#include "app/pages/placeholder_view.h"
#include "app/prefs/store.h"
#include "app/services/vpn_controller.h"
#include "app/ui/tokens.h"
#include "app/webview/gateway_web.h"

RootGate::RootGate(BrandConfig config, QWidget* parent, const engine::AssetBundle* assets)
    : QWidget(parent),
      m_config(std::move(config)),
      m_layers(new QStackedLayout(this)),
      m_assets(assets) {
    setObjectName(QStringLiteral("rootGate"));
    if (!m_config.airportMode()) {
        show(Stage::home, new PlaceholderView(QStringLiteral("home"), this));
        return;
    }
    show(Stage::reading, new PlaceholderView(QStringLiteral("…"), this));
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
        show(Stage::shell, new PlaceholderView(QStringLiteral("shell"), this));
    } else {
        showSignIn();
    }
}

void RootGate::showSignIn() {
    // The registration and reset pages and the support chat are not linked yet.
    auto* screen = new LoginScreen(
        m_config,
        [this] { show(Stage::shell, new PlaceholderView(QStringLiteral("shell"), this)); }, {},
        this);
    show(Stage::signIn, screen);
}

void RootGate::show(Stage stage, QWidget* screen) {
    // The controller lives with the screen that owns it; disposed first, so nothing it still
    // awaits can reach the screens.
    if (m_controller) m_controller->dispose();
    if (stage == Stage::shell || stage == Stage::home) {
        VpnControllerOptions options;
        options.assets = m_assets;
        m_controller = new VpnController(m_config, options, screen);
        m_controller->setObjectName(QStringLiteral("vpnController"));
        m_controller->start();
    }
    while (m_layers->count() > 0) {
        QWidget* old = m_layers->widget(0);
        m_layers->removeWidget(old);
        old->deleteLater();
    }
    m_layers->addWidget(screen);
    m_stage = stage;
}

void RootGate::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), tokens::color(tokens::kPage));
}
