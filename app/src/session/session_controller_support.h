// Small helpers shared by the session controller's source files: waiting for
// several requests started at once, and telling faults of the outside world
// from faults of our own code.
#pragma once

#include "programming_error.h"

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace session_controller_detail {

// The failure that happened first among requests running side by side.
// Only the first is kept: it is the one the user is told about.
class FirstFailure {
public:
    void record(std::exception_ptr failure) {
        if (!_failure) _failure = std::move(failure);
    }
    // Throws the first recorded failure, if any.
    void rethrow() const {
        if (_failure) std::rethrow_exception(_failure);
    }

private:
    std::exception_ptr _failure;
};

// Runs `task` to its end; its value on success, none after a failure (which
// goes to `failures` when it is the first). QCoro tasks start at once, so
// creating several of these runs their requests side by side; awaiting them
// one after the other then waits until all have finished.
template <typename T>
QCoro::Task<std::optional<T>> settle(QCoro::Task<T> task, std::shared_ptr<FirstFailure> failures) {
    try {
        co_return co_await std::move(task);
    } catch (...) {
        failures->record(std::current_exception());
    }
    co_return std::nullopt;
}

using ::isProgrammingError;

}  // namespace session_controller_detail
