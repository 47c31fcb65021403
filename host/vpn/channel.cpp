/*
 * Serves two channels on behalf of one VPN manager: method calls become manager calls and replies,
 * and a single event listener is told the state as text. No state is stored here; replies and
 * events both ask the manager for it at the moment of sending. The handlers set in the constructor
 * capture `this`, so the object must stay at one address, which the deleted copies ensure.
 */
#include "channel.h"


#include <string>

namespace quorix::vpn {

namespace {

constexpr const char* kConfigMissingMessage = "VPN configuration is missing.";
constexpr const char* kStartupFailedMessage = "Windows VPN startup failed.";

// The configuration text of a well-formed "connect" argument: a map whose
// text key "config" holds text.
const std::string* ConfigArgument(const toolkit::EncodableValue& arguments) {
    const auto* map = arguments.getIf<toolkit::EncodableMap>();
    if (map == nullptr) return nullptr;
    const auto entry = map->find("config");
    return entry == map->end() ? nullptr : entry->second.getIf<std::string>();
}

}  // namespace

std::string_view StateName(WindowsVpnState state) {
    switch (state) {
    case WindowsVpnState::disconnected: return "disconnected";
    case WindowsVpnState::connecting: return "connecting";
    case WindowsVpnState::connected: return "connected";
    case WindowsVpnState::disconnecting: return "disconnecting";
    case WindowsVpnState::error: return "error";
    }
    // Reached only by a value outside the named cases; without a default label the compiler can
    // still warn about a state added later.
    return "error";
}

EmbeddedVpnChannel::EmbeddedVpnChannel(toolkit::BinaryMessenger& messenger, WindowsVpnManager& manager)
    : _manager(manager),
      _methods(messenger, std::string(kEmbeddedVpnChannel)),
      _events(messenger, std::string(kEmbeddedVpnEventsChannel)) {
    _methods.setMethodCallHandler([this](const toolkit::MethodCall& call,
                                         std::unique_ptr<toolkit::MethodResult> result) {
        handleMethodCall(call, std::move(result));
    });
    toolkit::StreamHandler handler;
    handler.onListen = [this](const toolkit::EncodableValue&, std::unique_ptr<toolkit::EventSink> sink)
        -> std::optional<toolkit::MethodError> {
        _listener = std::move(sink);  // at most one listener: the newest
        // A new listener learns the state at once instead of waiting for the next change.
        sendCurrentState();
        return std::nullopt;
    };
    handler.onCancel = [this](const toolkit::EncodableValue&) -> std::optional<toolkit::MethodError> {
        _listener.reset();
        return std::nullopt;
    };
    _events.setStreamHandler(std::move(handler));
}

void EmbeddedVpnChannel::onStateChanged() { sendCurrentState(); }

// With no listener the event is dropped, and whoever listens later starts with the current state
// anyway. If connecting turns into connected before the first posted change arrives here, both
// events say "connected".
void EmbeddedVpnChannel::sendCurrentState() {
    if (_listener) _listener->success(std::string(StateName(_manager.GetState())));
}

void EmbeddedVpnChannel::handleMethodCall(const toolkit::MethodCall& call,
                                          std::unique_ptr<toolkit::MethodResult> result) {
    if (call.method == "getState") {
        result->success(std::string(StateName(_manager.GetState())));
    } else if (call.method == "connect") {
        const std::string* config = ConfigArgument(call.arguments);
        if (config == nullptr) {
            result->error("invalid_config", kConfigMissingMessage);
            return;
        }
        // Connect returns a value only on failure, and that value becomes the error code of the
        // reply.
        if (const auto failure = _manager.Connect(*config)) {
            result->error(std::string(*failure), kStartupFailedMessage);
            return;
        }
        result->success();
    } else if (call.method == "disconnect") {
        _manager.Disconnect();
        result->success();
    } else {
        result->notImplemented();
    }
}

}  // namespace quorix::vpn
