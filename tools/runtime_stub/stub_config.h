// The part of a runtime configuration document the stand-in acts on, and the
// checks that decide whether `check` accepts the document.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorix::runtime_stub {

// A rejected document. what() is the whole message the stand-in prints; it
// begins with "decode config: " so that the helper classifies it as a
// configuration decode failure.
class ConfigError : public std::runtime_error {
public:
    explicit ConfigError(const std::string& detail);
};

struct StubOutbound {
    std::string type;
    std::string tag;
    // Proxy outbounds: where the node server listens.
    std::string server;
    int serverPort = 0;
    // Groups (selector, urltest): member tags in document order.
    std::vector<std::string> members;
    // Selector: the member used until switched (first member when not given).
    std::string defaultMember;
    // URL-test group parameters.
    std::string url;
    std::chrono::milliseconds interval{std::chrono::minutes(3)};
    int toleranceMs = 50;

    bool isProxy() const { return !server.empty(); }
    bool isGroup() const { return type == "selector" || type == "urltest"; }
};

struct ControlApiSettings {
    bool enabled = false;
    std::string host;
    int port = 0;
    std::string secret;
};

struct StubConfig {
    std::vector<StubOutbound> outbounds;
    ControlApiSettings controlApi;
};

// Parses and checks the document. Throws ConfigError naming the first fault.
StubConfig parseStubConfig(std::string_view documentText);

}  // namespace quorix::runtime_stub
