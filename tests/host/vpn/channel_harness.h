// The embedded VPN channel as the application sees it, driven from the test
// thread: the manager's state callback queues each change (as the host posts
// a message to its UI thread), and the test thread delivers them to the
// channel, which sends the events the application receives.
#pragma once

#include "host/vpn/channel.h"

#include "toolkit/binary_messenger.h"
#include "toolkit/standard_codec.h"
#include "toolkit/task_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorix::vpn::test {

// Hands state changes from the manager's callback to the test thread, first in, first out. The
// mutex guards the queue, so the callback may run on a different thread from the one that calls
// `take`.
class PostedStates {
public:
    void post(WindowsVpnState state) {
        std::lock_guard lock(_mutex);
        _posted.push_back(state);
        _arrived.notify_all();
    }
    // The next posted change, waiting at most `limit`.
    std::optional<WindowsVpnState> take(std::chrono::milliseconds limit) {
        std::unique_lock lock(_mutex);
        // The predicate is checked before sleeping, so a change posted earlier is found at once
        // and a spurious wake-up goes back to waiting. The lock is held again on return, which
        // keeps the `front` and `pop_front` below one step.
        if (!_arrived.wait_for(lock, limit, [this] { return !_posted.empty(); })) return std::nullopt;
        const auto state = _posted.front();
        _posted.pop_front();
        return state;
    }

private:
    std::mutex _mutex;
    std::condition_variable _arrived;
    std::deque<WindowsVpnState> _posted;
};

class ChannelHarness {
public:
    explicit ChannelHarness(WindowsVpnManagerOptions options = {})
        : _manager([this](WindowsVpnState state) { _posted.post(state); }, std::move(options)),
          _channel(_hub.hostSide(), _manager) {
        _hub.appSide().setMessageHandler(std::string(kEmbeddedVpnEventsChannel),
                                         [this](const toolkit::Bytes& message, toolkit::BinaryReply) {
                                             const auto decoded = toolkit::StandardCodec::decodeEnvelope(message);
                                             ASSERT_TRUE(decoded.ok());
                                             const auto* value = std::get_if<toolkit::EncodableValue>(&decoded.value());
                                             ASSERT_NE(value, nullptr) << "the channel never sends error events";
                                             ASSERT_TRUE(value->holds<std::string>());
                                             events.push_back(*value->getIf<std::string>());
                                         });
    }

    toolkit::MethodReply call(const std::string& method, const toolkit::EncodableValue& arguments = {}) {
        return send(std::string(kEmbeddedVpnChannel), method, arguments);
    }
    // Subscribing is an ordinary method call on the events channel, so it also needs a reply, or
    // `send` records a failure.
    void listen() { send(std::string(kEmbeddedVpnEventsChannel), "listen", {}); }
    void cancel() { send(std::string(kEmbeddedVpnEventsChannel), "cancel", {}); }

    // Delivers posted changes as the UI thread would, until the event
    // `expected` has been sent or `limit` passed.
    bool waitForEvent(const std::string& expected, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // The search starts at `_seen`, so an event that satisfied an earlier wait can't
            // satisfy this one. A match moves `_seen` to the end of the list, past events that
            // followed the match too.
            if (std::find(events.begin() + _seen, events.end(), expected) != events.end()) {
                _seen = events.size();
                return true;
            }
            // Computed anew in each round, so `limit` covers the whole wait and not each change. A
            // remainder under one millisecond truncates to zero and ends it.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds::zero()) return false;
            // The value taken only signals that something changed: `onStateChanged` gets no state.
            // The runner must then run, and the loop searches once more before it looks at the
            // clock.
            if (_posted.take(left)) {
                _channel.onStateChanged();
                _runner.runUntilIdle();
            }
        }
    }
    // Delivers whatever was posted within `quiet`.
    void settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(200)) {
        // Each delivered change restarts the `quiet` period, so this returns only after a full gap
        // without changes. It leaves `_seen` alone, and a later `waitForEvent` can still find
        // these events.
        while (_posted.take(quiet)) {
            _channel.onStateChanged();
            _runner.runUntilIdle();
        }
    }

    WindowsVpnManager& manager() { return _manager; }
    std::vector<std::string> events;

private:
    toolkit::MethodReply send(const std::string& channel, const std::string& method,
                              const toolkit::EncodableValue& arguments) {
        // The callback writes to this local by reference, so the answer has to arrive during
        // `runUntilIdle` below. An envelope that doesn't decode leaves it empty and counts as no
        // reply.
        std::optional<toolkit::MethodReply> reply;
        _hub.appSide().send(channel, toolkit::StandardCodec::encodeMethodCall({method, arguments}),
                            [&reply](const toolkit::Bytes& bytes) {
                                const auto decoded = toolkit::StandardCodec::decodeEnvelope(bytes);
                                if (decoded.ok()) reply = decoded.value();
                            });
        _runner.runUntilIdle();
        EXPECT_TRUE(reply.has_value()) << method << " got no reply";
        return reply.value_or(toolkit::NotImplemented{});
    }

    // Declaration order matters: the hub needs the runner, the manager's callback writes to
    // `_posted`, and the channel uses both hub and manager. Destruction runs in reverse, so
    // `_posted` still exists while the manager is being destroyed.
    toolkit::ManualTaskRunner _runner;
    toolkit::MessengerHub _hub{_runner};
    PostedStates _posted;
    WindowsVpnManager _manager;
    EmbeddedVpnChannel _channel;
    std::size_t _seen = 0;
};

// The pointer refers into `reply`, so callers keep the reply in a named variable while they use
// it. Null means the reply was not an error.
inline const toolkit::MethodError* AsError(const toolkit::MethodReply& reply) {
    return std::get_if<toolkit::MethodError>(&reply);
}

inline bool IsSuccess(const toolkit::MethodReply& reply, const toolkit::EncodableValue& value = {}) {
    const auto* result = std::get_if<toolkit::EncodableValue>(&reply);
    return result != nullptr && *result == value;
}

}  // namespace quorix::vpn::test
