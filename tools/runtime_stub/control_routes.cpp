/*
 * Answers control API requests without knowing the HTTP transport: method, decoded path,
 * authorization and body go in, a status and an optional JSON body come out. handle() waits out
 * the configured delay, checks the authorization, and only then lets route() read or change the
 * proxy state. A transport that receives raw targets must run percentDecode() on the path first,
 * because route() compares decoded text.
 */
#include "control_routes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <thread>

namespace quorix::runtime_stub {

namespace {

ControlReply message(int status, const std::string& text) {
    return {status, nlohmann::ordered_json{{"message", text}}.dump()};
}

// Compares without stopping at the first difference, so that the time a
// refusal takes says nothing about how much of the secret was right.
bool sameText(const std::string& a, const std::string& b) {
    // Unequal lengths must count on their own: when `a` is a prefix of `b`, the loop finds no
    // difference.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    }
    return difference == 0;
}

// The tag after "/proxies/": one non-empty path segment, as the runtime
// matches it; nothing when the path is not of that form.
std::optional<std::string> proxyTag(const std::string& path) {
    constexpr std::string_view prefix = "/proxies/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    std::string tag = path.substr(prefix.size());
    // The path is already decoded, so "/proxies/a%2Fb" is refused here just like "/proxies/a/b".
    if (tag.find('/') != std::string::npos) {
        return std::nullopt;
    }
    return tag;
}

}  // namespace

// Turns "%41b" into "Ab". On false, `decoded` holds only the part before the bad escape and must
// not be used.
bool percentDecode(const std::string& text, std::string& decoded) {
    decoded.clear();
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // Exactly two hex digits follow; from_chars takes no sign or space.
        const char* digits = text.data() + i + 1;
        // Clipped to the end of the text: for a trailing "%4" only one digit is read, `stop` falls
        // short of two, and the text is refused.
        const char* end = text.data() + std::min(i + 3, text.size());
        unsigned value = 0;
        const auto [stop, error] = std::from_chars(digits, end, value, 16);
        if (error != std::errc{} || stop != digits + 2) {
            return false;
        }
        decoded += static_cast<char>(value);
        i += 2;
    }
    return true;
}

ControlRoutes::ControlRoutes(ProxyState& state, std::string secret, const StubEnvironment& env)
    : _state(state), _secret(std::move(secret)), _refuseSecret(env.refuseSecret), _replyDelay(env.replyDelay) {}

// The refusal switch wins even when no secret is set. An empty secret accepts any header, or none;
// otherwise the whole value must match, including the case of "Bearer".
bool ControlRoutes::authorised(const std::string& authorization) const {
    if (_refuseSecret) {
        return false;
    }
    if (_secret.empty()) {
        return true;
    }
    return sameText(authorization, "Bearer " + _secret);
}

ControlReply ControlRoutes::handle(const ControlRequest& request) const {
    // The delay comes before the check, so refusals are delayed as well, and it blocks the calling
    // thread.
    if (_replyDelay.count() > 0) {
        std::this_thread::sleep_for(_replyDelay);
    }
    if (!authorised(request.authorization)) {
        return message(401, "Unauthorized");
    }
    return route(request);
}

ControlReply ControlRoutes::route(const ControlRequest& request) const {
    const std::string& path = request.path;
    if (request.method == "GET") {
        if (path == "/") {
            return {200, R"({"hello":"clash"})"};
        }
        if (path == "/version") {
            return {200, R"({"version":"quorix-runtime-stub","premium":false,"meta":false})"};
        }
        if (path == "/proxies") {
            return {200, _state.proxiesJson().dump()};
        }
        if (path == "/connections") {
            return {200, _state.connectionsJson().dump()};
        }
        if (const auto tag = proxyTag(path)) {
            const auto proxy = _state.proxyJson(*tag);
            if (!proxy) {
                return message(404, "Resource not found");
            }
            return {200, proxy->dump()};
        }
    } else if (request.method == "PUT") {
        if (const auto tag = proxyTag(path)) {
            // With exceptions off, bad JSON gives a discarded value that is no object, so it ends
            // in the 400 below instead of a throw.
            const auto body = nlohmann::json::parse(request.body, nullptr, false);
            if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
                return message(400, "Body invalid");
            }
            switch (_state.select(*tag, body["name"].get<std::string>())) {
            case SelectResult::done:
                return {204, {}};
            case SelectResult::unknownGroup:
                return message(404, "Resource not found");
            case SelectResult::notSelector:
                return message(400, "Must be a Selector");
            case SelectResult::unknownMember:
            case SelectResult::badRequest:
                return message(400, "Selector update error: not found");
            }
        }
    }
    // Known paths with another method end here too: POST /proxies gets 404, not 405.
    return message(404, "Resource not found");
}

}  // namespace quorix::runtime_stub
