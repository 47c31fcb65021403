// Small building blocks for waiting on the one event loop: an outcome that
// any number of callers can await (the shared token refresh), and waiting
// for a task with a time limit while the task itself runs on to its end.
#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

// A wait ran out of time. The awaited work was not cancelled.
class TimeLimitExceeded : public std::runtime_error {
public:
    TimeLimitExceeded() : std::runtime_error("time limit exceeded") {}
};

// Emits `settled` once, when the outcome it belongs to is known.
class OutcomeNotifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void settled();
};

// The result of one started task, awaited by any number of callers; each
// gets the value or the task's exception.
template <typename T>
class SharedOutcome {
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

    struct State {
        OutcomeNotifier notifier;
        bool done = false;
        std::optional<Stored> value;
        std::exception_ptr error;
    };

public:
    // Starts `task` now; it runs to its end even when nobody waits for it.
    static SharedOutcome start(QCoro::Task<T> task) {
        SharedOutcome outcome;
        outcome._state = std::make_shared<State>();
        run(outcome._state, std::move(task));
        return outcome;
    }

    bool isDone() const { return _state->done; }
    bool sameAs(const SharedOutcome& other) const { return _state == other._state; }

    QCoro::Task<T> wait() const {
        auto state = _state;
        if (!state->done) co_await qCoro(&state->notifier, &OutcomeNotifier::settled);
        co_return result(*state);
    }

    // Throws TimeLimitExceeded when the outcome is not known within `limit`.
    QCoro::Task<T> waitWithin(std::chrono::milliseconds limit) const {
        auto state = _state;
        if (!state->done) {
            const auto signalled = co_await qCoro(&state->notifier, &OutcomeNotifier::settled, limit);
            if (!signalled && !state->done) throw TimeLimitExceeded();
        }
        co_return result(*state);
    }

private:
    static T result(const State& state) {
        if (state.error) std::rethrow_exception(state.error);
        if constexpr (!std::is_void_v<T>) return *state.value;
    }

    static QCoro::Task<void> runTask(std::shared_ptr<State> state, QCoro::Task<T> task) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                state->value = true;
            } else {
                state->value = co_await std::move(task);
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        Q_EMIT state->notifier.settled();
    }

    static void run(std::shared_ptr<State> state, QCoro::Task<T> task) {
        // Not awaited: the coroutine frame owns itself until the task ends.
        runTask(std::move(state), std::move(task));
    }

    std::shared_ptr<State> _state;
};

// Waits at most `limit` for `task`; throws TimeLimitExceeded after that. The
// task keeps running in the background and its late result is dropped.
template <typename T>
QCoro::Task<T> withTimeLimit(QCoro::Task<T> task, std::chrono::milliseconds limit) {
    co_return co_await SharedOutcome<T>::start(std::move(task)).waitWithin(limit);
}
