// Runs a coroutine to its end in a nested event loop and hands back its
// value or rethrows its exception. QCoro::waitFor of this QCoro version
// never returns when the task throws, so tests use this instead.
#pragma once

#include <QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <utility>

namespace runtime_stub_test {

namespace detail {

template <typename T>
QCoro::Task<void> captureOutcome(QCoro::Task<T> task, std::optional<T>& result, std::exception_ptr& error,
                                 bool& done, QEventLoop& loop) {
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<void> captureOutcome(QCoro::Task<void> task, std::exception_ptr& error, bool& done,
                                        QEventLoop& loop) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

}  // namespace detail

template <typename T>
T awaitBlocking(QCoro::Task<T> task) {
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        auto runner = detail::captureOutcome(std::move(task), error, done, loop);
        if (!done) {
            loop.exec();
        }
        if (error) {
            std::rethrow_exception(error);
        }
    } else {
        std::optional<T> result;
        auto runner = detail::captureOutcome(std::move(task), result, error, done, loop);
        if (!done) {
            loop.exec();
        }
        if (error) {
            std::rethrow_exception(error);
        }
        return std::move(*result);
    }
}

}  // namespace runtime_stub_test
