#include "runner/shell/qt_task_runner.h"

#include <QMetaObject>
#include <QThread>

namespace runner {

void QtTaskRunner::PostTask(std::function<void()> task) {
    QMetaObject::invokeMethod(&m_context, std::move(task), Qt::QueuedConnection);
}

bool QtTaskRunner::RunsTasksOnCurrentThread() const {
    return QThread::currentThread() == m_context.thread();
}

}  // namespace runner
