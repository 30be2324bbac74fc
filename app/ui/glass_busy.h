#pragma once

#include <QWidget>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "app/async/async.h"
#include "app/l10n/loc_text.h"
#include "app/ui/glass_route.h"

namespace glass {

// The turning progress ring, size x size.
QWidget* spinner(int size = 20);

// The busy dialog's body: a spinner beside the message.
QWidget* busyRow(const LocText& message);

// The busy dialog: the title over a spinner and the message; it cannot be dismissed.
std::shared_ptr<DialogRoute> pushBusyDialog(QWidget* context, const LocText& title,
                                            const LocText& message);
// Replaces the message of a busy dialog still shown, once the work has got further.
void setBusyMessage(DialogRoute& route, const LocText& message);

// Covers `task` with the busy dialog and gives back its result or its failure, unchanged.
// The dialog goes when the task ends, unless something else removed it first.
template <class T>
QCoro::Task<T> runWithBusy(QWidget* context, LocText title, QCoro::Task<T> task, LocText message) {
    std::shared_ptr<DialogRoute> route = pushBusyDialog(context, title, message);
    std::exception_ptr error;
    std::optional<async_detail::Result<T>> value;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            value.emplace();
        } else {
            value.emplace(co_await std::move(task));
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (route->isActive()) route->remove();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*value);
}

}  // namespace glass
