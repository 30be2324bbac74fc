#pragma once

#include <QCoro/QCoroTask>

#include <QString>

class QWidget;

// The report a user copies for support: the last crash, the app's log and the runner's report,
// masked together, then the path of the full log file.
class Diagnostics {
  public:
    static QCoro::Task<QString> collect();
    // Collects, then shows the report with a copy button; completes when the dialog closes.
    static QCoro::Task<> show(QWidget* context);
};
