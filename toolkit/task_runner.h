// Where the messenger queues deliveries so that a reply or an event never
// runs inside the call that caused it. The host uses the Qt event loop
// (QtTaskRunner); Qt-free code and its tests use ManualTaskRunner.
#pragma once

#include <deque>
#include <functional>

namespace quorix::toolkit {

class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    // Queues the task to run later on the runner's thread, after the caller returns.
    virtual void post(std::function<void()> task) = 0;
};

// Runs queued tasks only when asked, in the order they were posted.
class ManualTaskRunner final : public TaskRunner {
public:
    void post(std::function<void()> task) override { _tasks.push_back(std::move(task)); }

    // Runs tasks, including ones posted while running, until none is left.
    // Returns how many ran.
    int runUntilIdle() {
        int count = 0;
        while (!_tasks.empty()) {
            auto task = std::move(_tasks.front());
            _tasks.pop_front();
            task();
            ++count;
        }
        return count;
    }

    bool idle() const { return _tasks.empty(); }

private:
    std::deque<std::function<void()>> _tasks;
};

}  // namespace quorix::toolkit
