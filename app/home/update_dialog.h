#pragma once

#include <QCoro/QCoroTask>

#include <QString>
#include <QWidget>

#include <memory>

#include "app/panel/update_checker.h"
#include "app/ui/glass_route.h"

// The update offer: forced (only "Download now", which leaves it open) or optional (skip, later,
// download), with the release note in a short scrolling box when there is one.
namespace update_dialog {

// The dialog's surface, for a route opened by the caller.
QWidget* build(glass::DialogRoute& route, const QString& version, const QString& url,
               const QString& note, bool forced);
// Opens the dialog over `context` and completes when it closes.
QCoro::Task<> showDialog(QWidget* context, QString version, QString url, QString note, bool forced);
// What the update check needs of a screen: it counts as shown while the widget is visible.
std::shared_ptr<UpdateChecker::Context> contextOf(QWidget* screen);

}  // namespace update_dialog
