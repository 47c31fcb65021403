#include "control_api.h"

#include <nlohmann/json.hpp>

namespace quorix::runtime_stub {

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";

void replyMessage(httplib::Response& response, int status, const std::string& message) {
    response.status = status;
    response.set_content(nlohmann::ordered_json{{"message", message}}.dump(), kJson);
}

// Compares without stopping at the first difference, so that the time a
// refusal takes says nothing about how much of the secret was right.
bool sameText(const std::string& a, const std::string& b) {
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    }
    return difference == 0;
}

}  // namespace

ControlApi::ControlApi(ProxyState& state, ControlApiSettings settings, const StubEnvironment& env)
    : _state(state), _settings(std::move(settings)), _refuseSecret(env.refuseSecret) {
    // Headers and body go out in separate writes; without this, Nagle's
    // algorithm and delayed ACKs add about 40 ms to every reply on loopback.
    _server.set_tcp_nodelay(true);
    // Idle keep-alive connections hold a worker until this passes, and stop()
    // waits for the workers; the client polls every second, so 2 s keeps its
    // connection alive between polls without delaying shutdown long.
    _server.set_keep_alive_timeout(2);
    const auto replyDelay = env.replyDelay;
    _server.set_pre_routing_handler([this, replyDelay](const httplib::Request& request,
                                                       httplib::Response& response) {
        if (replyDelay.count() > 0) {
            std::this_thread::sleep_for(replyDelay);
        }
        if (!authorised(request)) {
            replyMessage(response, 401, "Unauthorized");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    _server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"hello":"clash"})", kJson);
    });
    _server.Get("/version", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"version":"quorix-runtime-stub","premium":false,"meta":false})", kJson);
    });
    _server.Get("/proxies", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(_state.proxiesJson().dump(), kJson);
    });
    _server.Get(R"(/proxies/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        const auto proxy = _state.proxyJson(request.matches[1]);
        if (!proxy) {
            replyMessage(response, 404, "Resource not found");
            return;
        }
        response.set_content(proxy->dump(), kJson);
    });
    _server.Put(R"(/proxies/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
            replyMessage(response, 400, "Body invalid");
            return;
        }
        switch (_state.select(request.matches[1], body["name"].get<std::string>())) {
        case SelectResult::done:
            response.status = 204;
            return;
        case SelectResult::unknownGroup:
            replyMessage(response, 404, "Resource not found");
            return;
        case SelectResult::notSelector:
            replyMessage(response, 400, "Must be a Selector");
            return;
        case SelectResult::unknownMember:
        case SelectResult::badRequest:
            replyMessage(response, 400, "Selector update error: not found");
            return;
        }
    });
    _server.Get("/connections", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(_state.connectionsJson().dump(), kJson);
    });
}

ControlApi::~ControlApi() { stop(); }

bool ControlApi::authorised(const httplib::Request& request) const {
    if (_refuseSecret) {
        return false;
    }
    if (_settings.secret.empty()) {
        return true;
    }
    return sameText(request.get_header_value("Authorization"), "Bearer " + _settings.secret);
}

bool ControlApi::bind() { return _server.bind_to_port(_settings.host, _settings.port); }

void ControlApi::start() {
    _thread = std::thread([this] { _server.listen_after_bind(); });
}

void ControlApi::stop() {
    _server.stop();
    if (_thread.joinable()) {
        _thread.join();
    }
}

}  // namespace quorix::runtime_stub
