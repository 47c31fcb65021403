// The Clash-compatible control API: GET /proxies, GET /proxies/<tag>,
// PUT /proxies/<selector>, GET /connections, every request authorised by
// "Bearer " + the configured secret. The routes are shared (control_routes);
// the HTTP transport is cpp-httplib where the system provides it compiled,
// and a small Winsock server in the MinGW build, which has no such library.
#pragma once

#include "proxy_state.h"
#include "stub_config.h"
#include "stub_environment.h"

#include <memory>

namespace quorix::runtime_stub {

class ControlApi {
public:
    ControlApi(ProxyState& state, ControlApiSettings settings, const StubEnvironment& env);
    ~ControlApi();
    ControlApi(const ControlApi&) = delete;
    ControlApi& operator=(const ControlApi&) = delete;

    // Binds the listening socket; false when the address is taken or invalid.
    bool bind();
    // Serves on a background thread until stop().
    void start();
    void stop();

private:
    struct Transport;
    std::unique_ptr<Transport> _transport;
};

}  // namespace quorix::runtime_stub
