#pragma once

// Waiting for app coroutines in tests.

#include <QCoro/QCoroTask>
#include <QTest>

#include <gmock/gmock.h>

#include <optional>
#include <string>

// Runs a task and keeps what it gives (and, when asked, the text of its failure).
template <class T>
QCoro::Task<> keep(QCoro::Task<T> task, std::optional<T>* out, std::string* failure = nullptr) {
    try {
        *out = co_await std::move(task);
    } catch (const std::exception& e) {
        if (failure) *failure = e.what();
    }
}

// Runs a task to its end, turning the event loop meanwhile.
template <class T>
T awaitTask(QCoro::Task<T> task, int timeoutMs = 20000) {
    std::optional<T> out;
    keep(std::move(task), &out);
    EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, timeoutMs));
    return std::move(*out);
}
