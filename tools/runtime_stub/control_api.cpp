// The cpp-httplib transport of the control API.
#include "control_api.h"

#include "control_routes.h"

#include <httplib.h>

#include <thread>

namespace quorix::runtime_stub {

struct ControlApi::Transport {
    Transport(ProxyState& state, ControlApiSettings given, const StubEnvironment& env)
        : settings(std::move(given)), routes(state, settings.secret, env) {}

    ControlApiSettings settings;
    ControlRoutes routes;
    httplib::Server server;
    std::thread thread;
};

ControlApi::ControlApi(ProxyState& state, ControlApiSettings settings, const StubEnvironment& env)
    : _transport(std::make_unique<Transport>(state, std::move(settings), env)) {
    auto& server = _transport->server;
    // Headers and body go out in separate writes; without this, Nagle's
    // algorithm and delayed ACKs add about 40 ms to every reply on loopback.
    server.set_tcp_nodelay(true);
    // Idle keep-alive connections hold a worker until this passes, and stop()
    // waits for the workers; the client polls every second, so 2 s keeps its
    // connection alive between polls without delaying shutdown long.
    server.set_keep_alive_timeout(2);
    // Every request goes to the shared routes, which answer unknown paths
    // themselves. Handlers rather than the pre-routing hook, because httplib
    // reads the body only after that hook has run.
    const auto serve = [this](const httplib::Request& request, httplib::Response& response) {
        const ControlReply reply = _transport->routes.handle(
            ControlRequest{request.method, request.path, request.get_header_value("Authorization"), request.body});
        response.status = reply.status;
        if (!reply.body.empty()) {
            response.set_content(reply.body, kControlJsonType);
        }
    };
    const std::string anyPath = ".*";
    server.Get(anyPath, serve);
    server.Put(anyPath, serve);
    server.Post(anyPath, serve);
    server.Patch(anyPath, serve);
    server.Delete(anyPath, serve);
}

ControlApi::~ControlApi() { stop(); }

bool ControlApi::bind() { return _transport->server.bind_to_port(_transport->settings.host, _transport->settings.port); }

void ControlApi::start() {
    _transport->thread = std::thread([this] { _transport->server.listen_after_bind(); });
}

void ControlApi::stop() {
    _transport->server.stop();
    if (_transport->thread.joinable()) {
        _transport->thread.join();
    }
}

}  // namespace quorix::runtime_stub
