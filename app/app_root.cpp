#include "app/app_root.h"

#include <QVBoxLayout>

#include "app/placeholder_view.h"
#include "app/services/channel_call.h"
#include "app/services/vpn_bridge.h"

AppRoot::AppRoot(engine::Engine* engine, QWidget* contentArea)
    : QObject(contentArea), m_vpn(&engine->app_messenger(), "bridge/vpn") {
    auto* layout = contentArea->layout();
    if (!layout) {
        layout = new QVBoxLayout(contentArea);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    m_view = new PlaceholderView(contentArea);
    layout->addWidget(m_view);
    VpnBridge::attach(&m_vpn);
    loadVersion();
}

AppRoot::~AppRoot() { VpnBridge::attach(nullptr); }

QCoro::Task<> AppRoot::loadVersion() {
    QPointer<AppRoot> self(this);
    ChannelReply reply = co_await callMethod(m_vpn, "appVersion");
    if (!self || !m_view) co_return;
    QString text = reply.ok() ? versionText(reply.value) : QString();
    m_view->showVersion(text.isEmpty() ? QStringLiteral("—") : text);
}

QString versionText(const engine::EncodableValue& answer) {
    auto name = answer.Find("name");
    auto code = answer.Find("code");
    int64_t number = 0;
    if (!name || !name->Is<std::string>() || !code || !code->GetInteger(number)) return {};
    return QStringLiteral("%1 (%2)").arg(QString::fromStdString(*name->As<std::string>())).arg(number);
}
