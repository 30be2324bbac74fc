#include "runner/shell/qt_task_runner.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace runner {

namespace {

const QEvent::Type kTaskEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The task travels in an event of our own, built before it is posted. Qt's event queue orders the
// post before the delivery, but Qt itself is not built with the thread sanitizer, so the hand-off
// is told to it here: everything written before the post is seen by the task.
class TaskEvent final : public QEvent {
  public:
    explicit TaskEvent(std::function<void()> task) : QEvent(kTaskEvent), m_task(std::move(task)) {}
    ~TaskEvent() override {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(this);  // also when it is dropped undelivered
#endif
    }
    void handOver() {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(this);
#endif
    }
    void run() {
        if (m_task) m_task();
    }

  private:
    std::function<void()> m_task;
};

}  // namespace

void QtTaskRunner::PostTask(std::function<void()> task) {
    // The application is going: its loop runs nothing more, and its teardown destroys the tasks
    // still queued while it holds the queue's lock. A task posted from there (a reply dropped
    // with one of them answers by posting) would wait on that lock for ever; it is dropped here.
    if (QCoreApplication::closingDown()) return;
    auto* event = new TaskEvent(std::move(task));
    event->handOver();
    QCoreApplication::postEvent(&m_context, event);
}

bool QtTaskRunner::RunsTasksOnCurrentThread() const {
    return QThread::currentThread() == m_context.thread();
}

bool QtTaskRunner::Receiver::event(QEvent* event) {
#if defined(__SANITIZE_THREAD__)
    // Before the first read of the event: its type was written on the posting thread.
    __tsan_acquire(event);
#endif
    if (event->type() != kTaskEvent) return QObject::event(event);
    static_cast<TaskEvent*>(event)->run();
    return true;
}

}  // namespace runner
