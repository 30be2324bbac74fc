#pragma once

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>

#include "app/panel/v2board_model.h"

// The notices as one observable value: listeners hear every replacement.
class NoticeList : public QObject {
    Q_OBJECT
  public:
    const QList<Notice>& value() const { return m_value; }
    void set(QList<Notice> value);

  signals:
    void changed();

  private:
    QList<Notice> m_value;
};

// The panel's announcements for the home screen's banner, loaded once per run.
class NoticeFeed {
  public:
    static NoticeList& notices();
    static bool loaded();
    // The first call fetches; every later one in the run does nothing, even after a failure.
    static QCoro::Task<> load();
    // Empty list, not loaded (tests).
    static void resetForTest();
};
