#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app/async/async.h"

namespace async_detail {

// Runs `task` on the application's thread, posted from any thread: everything written before the
// post is seen by the task. Dropped once the application is closing down.
void postToAppThread(std::function<void()> task);

}  // namespace async_detail

// `work`'s value, computed on a thread of its own, for work that would hold the UI thread too long
// (masking a whole report). The caller resumes on the application's thread, never before its
// event loop turns; a failure of `work` passes to the caller. `work` runs apart from the caller:
// it holds copies of what it reads.
template <class T>
QCoro::Task<T> onWorker(std::function<T()> work) {
    using Slot = async_detail::Slot<T>;
    auto slot = std::make_shared<Slot>();
    std::thread([work = std::move(work), slot] {
        auto value = std::make_shared<std::optional<T>>();
        std::exception_ptr error;
        try {
            value->emplace(work());
        } catch (...) {
            error = std::current_exception();
        }
        // The slot is touched on the application's thread alone.
        async_detail::postToAppThread([slot, value, error] {
            if (error) {
                Slot::fail(slot, error);
            } else {
                Slot::set(slot, std::move(**value));
            }
        });
    }).detach();
    co_return co_await typename Slot::Awaiter(slot);
}
