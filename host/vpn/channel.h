// The native side of the embedded VPN channels: "quorix/embedded_vpn"
// (getState, connect, disconnect) and the state events on
// "quorix/embedded_vpn_events". Everything here runs on the UI thread.
#pragma once

#include "session_manager.h"
#include "vpn_state.h"

#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"

#include <memory>
#include <string_view>

namespace quorix::vpn {

inline constexpr std::string_view kEmbeddedVpnChannel = "quorix/embedded_vpn";
inline constexpr std::string_view kEmbeddedVpnEventsChannel = "quorix/embedded_vpn_events";

// The wire text of a state; anything unknown is "error".
std::string_view StateName(WindowsVpnState state);

class EmbeddedVpnChannel {
public:
    EmbeddedVpnChannel(toolkit::BinaryMessenger& messenger, WindowsVpnManager& manager);
    EmbeddedVpnChannel(const EmbeddedVpnChannel&) = delete;
    EmbeddedVpnChannel& operator=(const EmbeddedVpnChannel&) = delete;

    // Call on the UI thread when a state change posted by the manager's
    // callback arrives: sends the state that is current now to the listener.
    void onStateChanged();

private:
    void handleMethodCall(const toolkit::MethodCall& call, std::unique_ptr<toolkit::MethodResult> result);
    void sendCurrentState();

    WindowsVpnManager& _manager;
    toolkit::MethodChannel _methods;
    toolkit::EventChannel _events;
    std::unique_ptr<toolkit::EventSink> _listener;
};

}  // namespace quorix::vpn
