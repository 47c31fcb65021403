#include "binary_messenger.h"

#include "secure_zero.h"

namespace quorix::toolkit {

// State reachable from queued tasks. Tasks hold only a weak reference, so a
// delivery still queued when the hub goes away is dropped instead of
// touching freed memory.
struct MessengerHub::Shared {
    TaskRunner& runner;
    std::map<std::string, BinaryMessageHandler> handlers[2];  // by side
};

class MessengerHub::Endpoint final : public BinaryMessenger {
public:
    Endpoint(std::weak_ptr<Shared> shared, int side) : _shared(std::move(shared)), _side(side) {}

    void send(const std::string& channel, Bytes message, BinaryReply reply) override {
        auto shared = _shared.lock();
        if (!shared) return;
        const int target = 1 - _side;
        std::weak_ptr<Shared> weak = shared;
        shared->runner.post([weak, target, channel, message = std::move(message),
                             reply = std::move(reply)]() mutable {
            auto alive = weak.lock();
            if (!alive) return;
            auto responder = makeResponder(weak, std::move(reply));
            const auto found = alive->handlers[target].find(channel);
            if (found == alive->handlers[target].end()) {
                SecureZero(message);
                responder(Bytes{});
                return;
            }
            // Copy: the handler may replace itself while it runs.
            BinaryMessageHandler handler = found->second;
            handler(message, std::move(responder));
            // The message may have carried a secret; handlers copy what they keep.
            SecureZero(message);
        });
    }

    void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
        auto shared = _shared.lock();
        if (!shared) return;
        if (handler) {
            shared->handlers[_side][channel] = std::move(handler);
        } else {
            shared->handlers[_side].erase(channel);
        }
    }

private:
    // Wraps the sender's callback so that it runs once, later, on the runner.
    static BinaryReply makeResponder(std::weak_ptr<Shared> weak, BinaryReply reply) {
        auto replied = std::make_shared<bool>(false);
        return [weak, replied, reply = std::move(reply)](const Bytes& bytes) {
            if (*replied) return;  // a second answer to one message is ignored
            *replied = true;
            if (!reply) return;
            auto alive = weak.lock();
            if (!alive) return;
            alive->runner.post([weak, reply, bytes] {
                if (weak.lock()) reply(bytes);
            });
        };
    }

    std::weak_ptr<Shared> _shared;
    int _side;
};

namespace {
constexpr int kHostSide = 0;
constexpr int kAppSide = 1;
}  // namespace

MessengerHub::MessengerHub(TaskRunner& runner)
    : _shared(std::make_shared<Shared>(Shared{runner, {}})),
      _host(std::make_unique<Endpoint>(_shared, kHostSide)),
      _app(std::make_unique<Endpoint>(_shared, kAppSide)) {}

MessengerHub::~MessengerHub() = default;

BinaryMessenger& MessengerHub::hostSide() { return *_host; }

BinaryMessenger& MessengerHub::appSide() { return *_app; }

}  // namespace quorix::toolkit
