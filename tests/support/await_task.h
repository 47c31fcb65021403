// Runs the event loop until a QCoro task finishes, then returns its value
// or rethrows its exception. QCoro::waitFor (0.8) never returns when the
// task throws, so tests use this instead.
#pragma once

#include <QCoroTask>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace quorix::testing {

template <typename T>
T awaitTask(QCoro::Task<T> task, int timeoutMs = 30000) {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr failure;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                value = true;
            } else {
                value = co_await std::move(task);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    };
    auto wrapper = runner();
    QDeadlineTimer deadline(timeoutMs);
    while (!done) {
        if (deadline.hasExpired()) throw std::runtime_error("awaitTask: the task did not finish in time");
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

}  // namespace quorix::testing
