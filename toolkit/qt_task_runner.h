// Task runner on the Qt event loop of the thread that owns it.
#pragma once

#include "task_runner.h"

#include <QObject>

namespace quorix::toolkit {

class QtTaskRunner final : public TaskRunner {
public:
    // Tasks still queued when the runner is destroyed are dropped.
    void post(std::function<void()> task) override;

private:
    QObject _context;
};

}  // namespace quorix::toolkit
