/*
 * Builds the dialogs of a logout: two that ask for an answer and one that only shows a wait. The
 * two builders return a dialog whose buttons close the given route with a bool, and the code
 * awaiting that route acts on it: runLogout signs out only on true.
 */
#include "app/account/logout_dialogs.h"

#include <QLabel>

#include "app/l10n/loc.h"
#include "app/ui/glass_busy.h"
#include "app/ui/tokens.h"

namespace logout_dialogs {

QWidget* confirm(glass::DialogRoute& route) {
    const AppLoc& l = loc::L();
    // Both actions keep a reference to the route, so it has to outlive the dialog's buttons.
    auto* dialog = new glass::GlassDialog(
        l.meLogout(), glass::GlassDialog::text(l.meLogoutConfirm()),
        {{l.cancel(), [&route] { route.close(false); }, false, false},
         {l.meLogoutAction(), [&route] { route.close(true); }, false, true}});
    dialog->setObjectName(QStringLiteral("logoutDialog"));
    // The names follow the order of the actions above; reorder both together.
    dialog->setActionNames({QStringLiteral("logoutCancel"), QStringLiteral("logoutConfirm")});
    return dialog;
}

QWidget* sessionEnded(glass::DialogRoute& route, const QString& message) {
    const AppLoc& l = loc::L();
    QLabel* body = glass::textLabel(message, 14, QFont::Normal, tokens::kMuted);
    body->setObjectName(QStringLiteral("sessionEndedMessage"));
    // The panel's words, never markup.
    body->setTextFormat(Qt::PlainText);
    auto* dialog =
        new glass::GlassDialog(l.meSessionEndedTitle(), body,
                               {{l.authLoginButton(), [&route] { route.close(true); }, true}});
    dialog->setObjectName(QStringLiteral("sessionEndedDialog"));
    dialog->setActionNames({QStringLiteral("sessionEndedSignIn")});
    return dialog;
}

}  // namespace logout_dialogs

DisconnectingDialog::DisconnectingDialog(QWidget* parent)
    : glass::GlassDialog(loc::L().meDisconnecting(),
                         glass::busyRow(loc::L().homeDisconnectingWait()), {}, parent) {
    setObjectName(QStringLiteral("disconnectingDialog"));
}
