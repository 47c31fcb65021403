// The control API's routes, apart from any HTTP server: each transport turns
// what it received into a ControlRequest and sends back the ControlReply, so
// that every build of the stand-in answers the same way.
#pragma once

#include "proxy_state.h"
#include "stub_config.h"
#include "stub_environment.h"

#include <chrono>
#include <string>

namespace quorix::runtime_stub {

struct ControlRequest {
    std::string method;         // "GET", "PUT", ...
    std::string path;           // already percent-decoded, without the query
    std::string authorization;  // the Authorization header, empty when absent
    std::string body;
};

struct ControlReply {
    int status = 200;
    std::string body;  // JSON, or empty (204)
};

class ControlRoutes {
public:
    ControlRoutes(ProxyState& state, std::string secret, const StubEnvironment& env);

    // Waits the configured reply delay, checks the secret, then routes.
    ControlReply handle(const ControlRequest& request) const;

private:
    bool authorised(const std::string& authorization) const;
    ControlReply route(const ControlRequest& request) const;

    ProxyState& _state;
    std::string _secret;
    bool _refuseSecret;
    std::chrono::milliseconds _replyDelay;
};

inline constexpr const char* kControlJsonType = "application/json; charset=utf-8";

// Decodes %XX escapes; false for a truncated or non-hex escape.
bool percentDecode(const std::string& text, std::string& decoded);

}  // namespace quorix::runtime_stub
