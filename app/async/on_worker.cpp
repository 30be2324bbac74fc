#include "app/async/on_worker.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace async_detail {
namespace {

const QEvent::Type kHandOverEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The task travels in an event of our own, built before it is posted. Qt's event queue orders the
// post before the delivery, but Qt itself is not built with the thread sanitizer, so the hand-off
// is told to it here.
class HandOver final : public QEvent {
  public:
    explicit HandOver(std::function<void()> task)
        : QEvent(kHandOverEvent), m_task(std::move(task)) {}
    ~HandOver() override {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(this);  // also when it is dropped undelivered
#endif
    }
    void post(QObject* receiver) {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(this);
#endif
        QCoreApplication::postEvent(receiver, this);
    }
    void run() {
        if (m_task) m_task();
    }

  private:
    std::function<void()> m_task;
};

class Receiver final : public QObject {
  public:
    bool event(QEvent* event) override {
#if defined(__SANITIZE_THREAD__)
        // Before the first read of the event: its type was written on the posting thread.
        __tsan_acquire(event);
#endif
        if (event->type() != kHandOverEvent) return QObject::event(event);
        static_cast<HandOver*>(event)->run();
        return true;
    }
};

// Never freed: a worker may post to it while the process ends.
QObject* receiver() {
    static QObject* made = [] {
        auto* r = new Receiver;
        r->moveToThread(QCoreApplication::instance()->thread());
        return r;
    }();
    return made;
}

}  // namespace

void postToAppThread(std::function<void()> task) {
    // The application is going: its loop runs nothing more, and a task posted into its teardown
    // would wait on the queue's lock.
    if (QCoreApplication::closingDown()) return;
    (new HandOver(std::move(task)))->post(receiver());
}

}  // namespace async_detail
