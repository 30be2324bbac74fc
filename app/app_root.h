#pragma once

#include <QObject>
#include <QWidget>

#include "engine/engine.h"
#include "engine/method_channel.h"

// Lives as long as the content area the runner gave the app: holds the app's ends of bridge/vpn
// and bridge/tray and runs the start that mounts the root view there.
class AppRoot : public QObject {
    Q_OBJECT
  public:
    AppRoot(engine::Engine* engine, QWidget* contentArea);
    ~AppRoot() override;

  private:
    engine::MethodChannel m_vpn;
    engine::MethodChannel m_tray;
};
