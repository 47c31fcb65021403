/*
 * Queues tasks to the context object's thread; none runs inside post().
 */
#include "qt_task_runner.h"

#include <QMetaObject>

namespace quorix::toolkit {

void QtTaskRunner::post(std::function<void()> task) {
    QMetaObject::invokeMethod(&_context, std::move(task), Qt::QueuedConnection);
}

}  // namespace quorix::toolkit
