#pragma once

#include <QCoro/QCoroTask>

#include <QString>

class QWidget;

// Small pieces the home screen shares with the servers page, the rules editor and settings.
namespace home_widgets {

// The app's information dialog: title, body and one primary button (`okLabel`, else "OK").
// Completes when it closes; a tap outside closes it too.
QCoro::Task<> showInfoDialog(QWidget* context, QString title, QString body, QString okLabel = {});

}  // namespace home_widgets
