// The host's secure storage as the application sees it, backed by a map:
// a native-side handler of "plugins/secure_storage" on a real messenger, so
// the application's channel client runs unchanged. It can fail every call or
// never answer, to drive the callers' fallbacks.
#pragma once

#include "secure_storage_client.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/method_channel.h"
#include "toolkit/qt_task_runner.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorix::testing {

// The storage's native-side handler, installed on a host messenger that
// also carries other channels.
class MemorySecureStorageChannel {
public:
    enum class Mode { normal, failing, silent };

    explicit MemorySecureStorageChannel(toolkit::BinaryMessenger& hostSide)
        : _channel(hostSide, SecureStorageClient::kChannelName) {
        _channel.setMethodCallHandler([this](const toolkit::MethodCall& call,
                                             std::unique_ptr<toolkit::MethodResult> result) {
            handle(call, std::move(result));
        });
    }

    std::map<std::string, std::string> values;
    // Every call as "method key".
    std::vector<std::string> calls;
    Mode mode = Mode::normal;

private:
    void handle(const toolkit::MethodCall& call, std::unique_ptr<toolkit::MethodResult> result) {
        const auto* arguments = call.arguments.getIf<toolkit::EncodableMap>();
        const auto text = [arguments](const char* name) {
            if (arguments == nullptr) return std::string();
            const auto it = arguments->find(name);
            const auto* value = it == arguments->end() ? nullptr : it->second.getIf<std::string>();
            return value ? *value : std::string();
        };
        const std::string key = text("key");
        calls.push_back(call.method + " " + key);
        if (mode == Mode::silent) {
            _unanswered.push_back(std::move(result));
            return;
        }
        if (mode == Mode::failing) {
            result->error("storage_unavailable", "the credential store cannot be reached");
            return;
        }
        if (call.method == "read") {
            const auto it = values.find(key);
            result->success(it == values.end() ? toolkit::EncodableValue() : toolkit::EncodableValue(it->second));
        } else if (call.method == "write") {
            values[key] = text("value");
            result->success();
        } else if (call.method == "delete") {
            values.erase(key);
            result->success();
        } else {
            result->notImplemented();
        }
    }

    toolkit::MethodChannel _channel;
    std::vector<std::unique_ptr<toolkit::MethodResult>> _unanswered;
};

namespace detail {
struct OwnHub {
    toolkit::QtTaskRunner runner;
    toolkit::MessengerHub hub{runner};
};
}  // namespace detail

// The storage on a messenger of its own.
class MemorySecureStorage : private detail::OwnHub, public MemorySecureStorageChannel {
public:
    MemorySecureStorage() : MemorySecureStorageChannel(hub.hostSide()) {}

    toolkit::BinaryMessenger& appMessenger() { return hub.appSide(); }
    std::shared_ptr<SecureStorageClient> client() { return std::make_shared<SecureStorageClient>(appMessenger()); }
};

}  // namespace quorix::testing
