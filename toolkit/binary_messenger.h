// Named-channel message passing between the host (native side) and the
// application library. A MessengerHub joins two endpoints: whatever one side
// sends on a channel reaches the handler the other side registered for that
// channel name. Every delivery, and every reply, is queued on the task
// runner, so handlers and reply callbacks never run re-entrantly inside
// send(). All of it lives on one thread.
#pragma once

#include "standard_codec.h"
#include "task_runner.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace quorix::toolkit {

// Called at most once with the reply bytes; empty bytes mean no handler or
// not implemented.
using BinaryReply = std::function<void(const Bytes& reply)>;
using BinaryMessageHandler = std::function<void(const Bytes& message, BinaryReply reply)>;

class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;
    // Sends a message to the other side's handler for `channel`. `reply` may
    // be empty when no answer is wanted.
    virtual void send(const std::string& channel, Bytes message, BinaryReply reply = {}) = 0;
    // Installs (or with an empty handler removes) this side's handler.
    virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

class MessengerHub {
public:
    explicit MessengerHub(TaskRunner& runner);
    ~MessengerHub();
    MessengerHub(const MessengerHub&) = delete;
    MessengerHub& operator=(const MessengerHub&) = delete;

    BinaryMessenger& hostSide();
    BinaryMessenger& appSide();

private:
    class Endpoint;
    struct Shared;
    std::shared_ptr<Shared> _shared;
    std::unique_ptr<Endpoint> _host;
    std::unique_ptr<Endpoint> _app;
};

}  // namespace quorix::toolkit
