// The application's only door to the native VPN service: requests on
// "quorix/embedded_vpn", state events on "quorix/embedded_vpn_events". It
// owns the runtime control-API client of the current tunnel, so statistics,
// outbound switching and latency measurement have one interface whatever
// the native side does itself.
#pragma once

#include "embedded_vpn_runtime_client.h"
#include "embedded_vpn_state.h"
#include "vpn_runtime_snapshot.h"
#include "windows_physical_socket.h"

#include "toolkit/app_channels.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class MethodChannelEmbeddedVpnPlatform {
public:
    static constexpr const char* kChannelName = "quorix/embedded_vpn";
    static constexpr const char* kEventsChannelName = "quorix/embedded_vpn_events";

    explicit MethodChannelEmbeddedVpnPlatform(quorix::toolkit::BinaryMessenger& messenger,
                                              WindowsPhysicalSocket probeSocket = WindowsPhysicalSocket());

    // A state text of the channel; anything else, or a value that is not
    // text, is `unsupported`.
    static EmbeddedVpnState _parseState(const quorix::toolkit::EncodableValue& value);

    // Channel errors reach the caller (PlatformException, MissingPluginException).
    QCoro::Task<EmbeddedVpnState> getState();
    // Subscribes to the state events; each one is parsed. The subscription
    // ends when the returned object is cancelled or destroyed.
    std::unique_ptr<quorix::toolkit::EventSubscription> states(
        std::function<void(EmbeddedVpnState)> onState,
        std::function<void(const quorix::toolkit::PlatformException&)> onError);

    // Makes the runtime client for this tunnel, writes its address and
    // secret into the configuration and asks the native side to start. The
    // reply means only that the request was accepted. On failure the client
    // is closed and dropped and the error passes on unchanged.
    QCoro::Task<void> connect(std::string config);
    // The runtime client is closed and dropped whether or not the request
    // succeeded; a failure then passes on.
    QCoro::Task<void> disconnect();

    // Through the runtime client while a tunnel has one, else through the
    // channel (which this program's native side does not implement).
    QCoro::Task<VpnRuntimeSnapshot> getRuntimeSnapshot();
    QCoro::Task<void> selectOutbound(QString tag);

    // Node latencies outside the tunnel, from the measurement document.
    QCoro::Task<VpnRuntimeSnapshot::LatencyMap> refreshPings(std::string measurementConfig);

    // The tunnel is up: the runtime client's connected time and traffic
    // rates count from now, not from the request.
    void markConnected();

    bool hasRuntimeClient() const { return _runtimeClient != nullptr; }

private:
    quorix::toolkit::AppMethodChannel _channel;
    quorix::toolkit::AppEventChannel _events;
    // Shared with the requests that use it, which may still be waiting when
    // a disconnect drops it.
    std::shared_ptr<WindowsClashRuntimeClient> _runtimeClient;
    std::shared_ptr<WindowsPhysicalNodeLatencyProbe> _probe;
};
