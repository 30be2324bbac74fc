#pragma once

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>

class QWidget;
class VpnController;

namespace glass {
class DialogRoute;
}

// Signing out of the panel account: after a confirmation the connection, either way, goes down
// and is waited for, the gateway looks for a reachable panel again, the support chat is marked
// for a new conversation and everything of the account is forgotten, before the caller goes back
// to the sign-in screen; the web views' data of the account goes with it.
namespace logout_flow {

// How long the connection may take to go down before the logout goes on regardless.
inline constexpr int64_t kDownWaitMs = 8000;
inline constexpr int64_t kFastPollMs = 200;

// The disconnecting dialog as pushed; dismiss() removes it while it is still shown.
class WaitingDialog {
  public:
    explicit WaitingDialog(std::shared_ptr<glass::DialogRoute> route) : m_route(std::move(route)) {}
    void dismiss();
    bool shown() const;

  private:
    std::shared_ptr<glass::DialogRoute> m_route;
};

WaitingDialog pushWaiting(QWidget* context);

// `onDone` runs once, after the account data is gone; nothing runs when the user cancels.
QCoro::Task<> runLogout(QWidget* context, std::function<void()> onDone, VpnController* controller);
// The logout without asking first, for a session the panel has already ended.
QCoro::Task<> signOut(QWidget* context, std::function<void()> onDone, VpnController* controller);

}  // namespace logout_flow
