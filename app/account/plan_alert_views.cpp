/*
 * Turns an AlertContent into a dialog for a route: the body and the optional fact lines are
 * stacked in one column, and the buttons close the route with false or true. The callers in
 * PlanAlertDialog take true as a wish to renew.
 */
#include "app/account/plan_alert_views.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/l10n/loc.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/plain_label.h"
#include "app/ui/relabel.h"
#include "app/ui/tokens.h"

namespace plan_alert_views {

namespace {

QLabel* factLine(const LocText& text, const char* name) {
    auto* label = new glass::PlainLabel;
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    label->setFont(tokens::font(13, QFont::DemiBold));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, tokens::color(tokens::kInk));
    label->setPalette(pal);
    relabel::keep(label, text);
    return label;
}

}  // namespace

// The button callbacks hold `route` by reference, so it must outlive them; `look` is read only
// during the call.
QWidget* build(glass::DialogRoute& route, const AlertContent& look) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(glass::GlassDialog::text(look.body));
    if (!look.usage.isEmpty()) column->addWidget(factLine(look.usage, "planAlertUsage"));
    if (!look.expiry.isEmpty()) column->addWidget(factLine(look.expiry, "planAlertExpiry"));

    std::vector<glass::GlassDialogAction> actions;
    // The closing action comes first whether or not renew is offered, which keeps its place in
    // line with the names set below.
    actions.push_back({look.closeLabel, [&route] { route.close(false); }, false, false});
    if (look.renew) {
        actions.push_back(
            {loc::L().planAlertRenew(), [&route] { route.close(true); }, true, false});
    }
    auto* dialog = new glass::GlassDialog(look.title, content, std::move(actions));
    dialog->setObjectName(look.objectName);
    // Matches the order in which the actions were pushed; without renew there is no second action
    // for the second name.
    dialog->setActionNames({QStringLiteral("planAlertClose"), QStringLiteral("planAlertRenew")});
    return dialog;
}

}  // namespace plan_alert_views
