#pragma once

#include <QPointer>
#include <QStackedLayout>
#include <QWidget>

#include "app/brand_config.h"
#include "app/services/vpn_controller.h"

class LoginScreen;
namespace engine {
class AssetBundle;
}
namespace gateway_web {
class GatewayWebMount;
}

// The app's home route. In panel mode it reads the stored token, then shows the navigation shell
// (signed in) or the sign-in screen, and only then listens for the gateway's web fallback. In
// manual mode it shows the home screen alone. The shell and the home screen each own the one
// connection controller for as long as they are shown.
class RootGate : public QWidget {
    Q_OBJECT
  public:
    enum class Stage { reading, signIn, shell, home };

    // The assets, when given, must outlive the gate.
    explicit RootGate(BrandConfig config, QWidget* parent = nullptr,
                      const engine::AssetBundle* assets = nullptr);
    ~RootGate() override;

    Stage stage() const { return m_stage; }
    // True once the gate listens for the web fallback (panel mode, after the token was read).
    bool listensForWebFallback() const { return m_webMount != nullptr; }
    // The controller of the shown route; null on routes without one.
    VpnController* controller() const { return m_controller; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void readToken();
    LoginScreen* showSignIn();
    void showShell();
    // The controller, when given, belongs to the screen; the previous one is disposed.
    void show(Stage stage, QWidget* screen, VpnController* controller = nullptr);

    BrandConfig m_config;
    Stage m_stage = Stage::reading;
    QStackedLayout* m_layers;
    gateway_web::GatewayWebMount* m_webMount = nullptr;
    const engine::AssetBundle* m_assets;
    QPointer<VpnController> m_controller;
};
