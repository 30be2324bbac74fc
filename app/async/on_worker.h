#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/async/async.h"

// `work`'s value, computed on a thread of the application's pool, for work that would hold the UI
// thread too long (masking a whole report). The caller resumes on the application's thread, never
// before its event loop turns; a failure of `work` passes to the caller. `work` runs apart from
// the caller: it holds copies of what it reads.
template <class T>
QCoro::Task<T> onWorker(std::function<T()> work) {
    using Slot = async_detail::Slot<T>;
    auto slot = std::make_shared<Slot>();
    QThreadPool::globalInstance()->start([work = std::move(work), slot] {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value.emplace(work());
        } catch (...) {
            error = std::current_exception();
        }
        // The slot is touched on the application's thread alone.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [slot, value = std::move(value), error]() mutable {
                if (error) {
                    Slot::fail(slot, error);
                } else {
                    Slot::set(slot, std::move(*value));
                }
            },
            Qt::QueuedConnection);
    });
    co_return co_await typename Slot::Awaiter(slot);
}
