#pragma once

#include <QString>
#include <QWidget>

#include "app/ui/glass_route.h"

// The two plan dialogs' surface: title, body, the usage and expiry lines when given, a closing
// action and, when asked for, the renew action. The route closes with true for renew.
namespace plan_alert_views {

struct AlertContent {
    QString objectName;
    QString title;
    QString body;
    QString usage;   // empty: no usage line
    QString expiry;  // empty: no expiry line
    QString closeLabel;
    bool renew = false;
};

QWidget* build(glass::DialogRoute& route, const AlertContent& look);

}  // namespace plan_alert_views
