#include "app/root_gate.h"

#include <QPainter>
#include <QTimer>

#include "app/pages/placeholder_view.h"
#include "app/prefs/store.h"
#include "app/ui/tokens.h"
#include "app/webview/gateway_web.h"

RootGate::RootGate(BrandConfig config, QWidget* parent)
    : QWidget(parent), m_config(std::move(config)), m_layers(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("rootGate"));
    if (!m_config.airportMode()) {
        show(Stage::home, new PlaceholderView(QStringLiteral("home"), this));
        return;
    }
    show(Stage::reading, new PlaceholderView(QStringLiteral("…"), this));
    // After the first frame, so the spinner is what the user sees while the store is read.
    QTimer::singleShot(0, this, &RootGate::readToken);
}

RootGate::~RootGate() = default;

void RootGate::readToken() {
    const bool signedIn = !Store::getToken().isEmpty();
    m_webMount = new gateway_web::GatewayWebMount(m_config.apiBaseUrls, this);
    if (signedIn) {
        show(Stage::shell, new PlaceholderView(QStringLiteral("shell"), this));
    } else {
        show(Stage::signIn, new PlaceholderView(QStringLiteral("sign-in"), this));
    }
}

void RootGate::show(Stage stage, QWidget* screen) {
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
