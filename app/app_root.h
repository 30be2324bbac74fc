#pragma once

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include "engine/engine.h"
#include "engine/method_channel.h"

class PlaceholderView;

// The app's root object: lives as long as the content area the runner gave it.
class AppRoot : public QObject {
    Q_OBJECT
public:
    AppRoot(engine::Engine* engine, QWidget* contentArea);
    ~AppRoot() override;

private:
    QCoro::Task<> loadVersion();

    engine::MethodChannel m_vpn;
    QPointer<PlaceholderView> m_view;
};

// "1.7.2 (110)" from the runner's {"name", "code"} answer; empty when the answer has neither.
QString versionText(const engine::EncodableValue& answer);
