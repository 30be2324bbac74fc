#pragma once

#include <QWidget>

#include "app/ui/glass_dialog.h"
#include "app/ui/glass_route.h"

// The confirmation before logging out (closes with true to log out), the notice that the panel
// ended the session (closes with true to sign in again) and the dialog shown while the connection
// goes down.
namespace logout_dialogs {

QWidget* confirm(glass::DialogRoute& route);
QWidget* sessionEnded(glass::DialogRoute& route, const QString& message);

}  // namespace logout_dialogs

// A spinner with the wait text under its title; no actions, so only the flow removes it.
class DisconnectingDialog : public glass::GlassDialog {
    Q_OBJECT
  public:
    explicit DisconnectingDialog(QWidget* parent = nullptr);
};
