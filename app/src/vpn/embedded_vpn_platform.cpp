/*
 * Translates between the native channel's loosely typed messages and the program's own types, and
 * ties a runtime client to each connect. The client is created and written into the configuration
 * before the start request, and closed when that request fails or a disconnect is made. While one
 * is held, snapshots and outbound switching go to it; otherwise they go over the channel.
 * Coroutines copy the shared pointer before they suspend, because another call may reset the
 * member meanwhile.
 */
#include "embedded_vpn_platform.h"

#include <QMetaEnum>

using quorix::toolkit::EncodableMap;
using quorix::toolkit::EncodableValue;

// Gives the enumerator's own spelling, "permissionRequired", not the channel's
// "permission_required"; _parseState reads the latter. A value without an enumerator gives an
// empty string.
QString embeddedVpnStateName(EmbeddedVpnState state) {
    return QString::fromLatin1(QMetaEnum::fromType<EmbeddedVpnState>().valueToKey(static_cast<int>(state)));
}

// The inverse of embeddedVpnStateName. The ok flag is needed because keyToValue returns -1 for an
// unknown name, which must not be cast to a state.
EmbeddedVpnState embeddedVpnStateFromName(const QString& name) {
    bool ok = false;
    const int value = QMetaEnum::fromType<EmbeddedVpnState>().keyToValue(name.toLatin1().constData(), &ok);
    return ok ? static_cast<EmbeddedVpnState>(value) : EmbeddedVpnState::unsupported;
}

MethodChannelEmbeddedVpnPlatform::MethodChannelEmbeddedVpnPlatform(quorix::toolkit::BinaryMessenger& messenger,
                                                                   WindowsPhysicalSocket probeSocket)
    : _channel(messenger, kChannelName),
      _events(messenger, kEventsChannelName),
      _probe(std::make_shared<WindowsPhysicalNodeLatencyProbe>(std::move(probeSocket))) {}

EmbeddedVpnState MethodChannelEmbeddedVpnPlatform::_parseState(const EncodableValue& value) {
    const auto* text = value.getIf<std::string>();
    // getIf gives a null pointer when the value holds something other than a string.
    if (text == nullptr) return EmbeddedVpnState::unsupported;
    if (*text == "permission_required") return EmbeddedVpnState::permissionRequired;
    if (*text == "connecting") return EmbeddedVpnState::connecting;
    if (*text == "connected") return EmbeddedVpnState::connected;
    if (*text == "disconnecting") return EmbeddedVpnState::disconnecting;
    if (*text == "error") return EmbeddedVpnState::error;
    if (*text == "disconnected") return EmbeddedVpnState::disconnected;
    return EmbeddedVpnState::unsupported;
}

QCoro::Task<EmbeddedVpnState> MethodChannelEmbeddedVpnPlatform::getState() {
    const EncodableValue reply = co_await _channel.invokeMethod("getState");
    co_return _parseState(reply);
}

std::unique_ptr<quorix::toolkit::EventSubscription> MethodChannelEmbeddedVpnPlatform::states(
    std::function<void(EmbeddedVpnState)> onState,
    std::function<void(const quorix::toolkit::PlatformException&)> onError) {
    quorix::toolkit::EventHandlers handlers;
    // _parseState is static, so the handler captures only the callback and not this object.
    handlers.onEvent = [onState = std::move(onState)](const EncodableValue& event) { onState(_parseState(event)); };
    handlers.onError = std::move(onError);
    return _events.listen(std::move(handlers));
}

QCoro::Task<void> MethodChannelEmbeddedVpnPlatform::connect(std::string config) {
    std::shared_ptr<WindowsClashRuntimeClient> client = co_await WindowsClashRuntimeClient::create();
    std::string attached;
    try {
        attached = client->attachToConfig(config);
    } catch (...) {
        // The client is not yet in _runtimeClient, so it has to be closed here; an earlier client
        // in the member stays as it was.
        client->close();
        throw;
    }
    // Stored before the request, so that calls made while the request is pending, markConnected()
    // among them, reach this client.
    _runtimeClient = client;
    EncodableMap arguments;
    arguments.emplace("config", EncodableValue(std::move(attached)));
    std::exception_ptr failure;
    try {
        EncodableValue argument(std::move(arguments));
        co_await _channel.invokeMethod("connect", std::move(argument));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        client->close();
        // The member may have been reset or replaced during the request; only this call's own
        // client is dropped.
        if (_runtimeClient == client) _runtimeClient.reset();
        std::rethrow_exception(failure);
    }
    client->markConnected();
}

void MethodChannelEmbeddedVpnPlatform::markConnected() {
    if (_runtimeClient) _runtimeClient->markConnected();
}

QCoro::Task<void> MethodChannelEmbeddedVpnPlatform::disconnect() {
    std::exception_ptr failure;
    try {
        co_await _channel.invokeMethod("disconnect");
    } catch (...) {
        // Held back so that the client is closed and dropped before the error reaches the caller.
        failure = std::current_exception();
    }
    if (_runtimeClient) {
        _runtimeClient->close();
        _runtimeClient.reset();
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<VpnRuntimeSnapshot> MethodChannelEmbeddedVpnPlatform::getRuntimeSnapshot() {
    // The local pointer keeps the client alive until its reply, even if a disconnect resets the
    // member during the wait.
    if (const std::shared_ptr<WindowsClashRuntimeClient> client = _runtimeClient) {
        co_return co_await client->snapshot();
    }
    const EncodableValue reply = co_await _channel.invokeMethod("getRuntimeSnapshot");
    co_return VpnRuntimeSnapshot::fromMap(reply);
}

QCoro::Task<void> MethodChannelEmbeddedVpnPlatform::selectOutbound(QString tag) {
    if (const std::shared_ptr<WindowsClashRuntimeClient> client = _runtimeClient) {
        co_await client->selectOutbound(std::move(tag));
        co_return;
    }
    EncodableMap arguments;
    // toStdString yields UTF-8, so a tag with non-Latin characters keeps its text on the channel.
    arguments.emplace("outboundTag", EncodableValue(tag.toStdString()));
    EncodableValue argument(std::move(arguments));
    co_await _channel.invokeMethod("selectOutbound", std::move(argument));
}

// Uses neither the channel nor the runtime client, so it does not need a tunnel. The local copy of
// the probe keeps it alive during the measurement even if this object is destroyed.
QCoro::Task<VpnRuntimeSnapshot::LatencyMap> MethodChannelEmbeddedVpnPlatform::refreshPings(
    std::string measurementConfig) {
    const std::shared_ptr<WindowsPhysicalNodeLatencyProbe> probe = _probe;
    const WindowsNodeLatencyResults results = co_await probe->measure(std::move(measurementConfig));
    VpnRuntimeSnapshot::LatencyMap latencies;
    for (const auto& [tag, latency] : results) latencies.insert(tag, latency);
    co_return latencies;
}
