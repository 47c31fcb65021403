// The Clash-compatible control API: GET /proxies, GET /proxies/<tag>,
// PUT /proxies/<selector>, GET /connections, every request authorised by
// "Bearer " + the configured secret.
#pragma once

#include "proxy_state.h"
#include "stub_config.h"
#include "stub_environment.h"

#include <httplib.h>

#include <string>
#include <thread>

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
    bool authorised(const httplib::Request& request) const;

    ProxyState& _state;
    ControlApiSettings _settings;
    bool _refuseSecret;
    httplib::Server _server;
    std::thread _thread;
};

}  // namespace quorix::runtime_stub
