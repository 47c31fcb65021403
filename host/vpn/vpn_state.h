// The native VPN state as the session manager keeps it and the channel
// reports it.
#pragma once

#include <cstdint>

namespace quorix {

enum class WindowsVpnState : std::int32_t {
    disconnected = 0,   // no session; the initial state
    connecting = 1,     // a session started; the helper has not reported the runtime up yet
    connected = 2,      // the helper reported "CONNECTED"
    disconnecting = 3,  // a stop was asked for and the session has not ended yet
    error = 4,          // the last session failed
};

}  // namespace quorix
