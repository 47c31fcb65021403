// The Winsock transport of the control API, for the MinGW build: the
// system's cpp-httplib is compiled for Linux only. A small blocking HTTP/1.1
// server: one thread accepts and answers one request per connection, which
// is all the client needs (it reconnects for every poll when told to close).
#include "control_api.h"

#include "control_routes.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <string>
#include <thread>

namespace quorix::runtime_stub {

namespace {

// Limits on what one request may hold; the client's requests are a few
// hundred bytes, so anything near these is not the client.
constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kMaxBody = 64 * 1024;
// A peer that stops sending must not hold the only serving thread forever.
constexpr DWORD kReceiveTimeoutMs = 5000;
// How often the accept loop looks at the stop flag.
constexpr long kAcceptWaitUs = 100 * 1000;

const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    default: return "Unknown";
    }
}

std::string lowerCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool sendAll(SOCKET socket, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const int chunk = ::send(socket, data.data() + sent, static_cast<int>(data.size() - sent), 0);
        if (chunk <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(chunk);
    }
    return true;
}

void sendReply(SOCKET socket, const ControlReply& reply) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (!reply.body.empty()) {
        head += std::string("Content-Type: ") + kControlJsonType + "\r\n";
    }
    if (reply.status != 204) {
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    // One write, so that Nagle's algorithm has nothing to hold back.
    sendAll(socket, head + reply.body);
}

ControlReply protocolError(int status) { return {status, {}}; }

// Parses a Content-Length value: digits only, within the body limit.
bool parseLength(const std::string& value, std::size_t& length) {
    if (value.empty() || value.size() > 9) {
        return false;
    }
    length = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return false;
        }
        length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
}

// Reads and answers one request. Malformed requests get a 4xx/5xx reply
// without reaching the routes (and so without the secret being checked).
void serveConnection(SOCKET socket, const ControlRoutes& routes) {
    DWORD timeout = kReceiveTimeoutMs;
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);

    std::string received;
    std::size_t headEnd = std::string::npos;
    char buffer[4096];
    while (headEnd == std::string::npos) {
        const int got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return;  // closed, reset or silent: nobody to answer
        }
        received.append(buffer, static_cast<std::size_t>(got));
        headEnd = received.find("\r\n\r\n");
        if (headEnd == std::string::npos && received.size() > kMaxHead) {
            sendReply(socket, protocolError(431));
            return;
        }
    }
    if (headEnd > kMaxHead) {
        sendReply(socket, protocolError(431));
        return;
    }

    // Request line: METHOD SP TARGET SP HTTP/1.x
    const std::string head = received.substr(0, headEnd);
    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto secondSpace = firstSpace == std::string::npos ? std::string::npos : requestLine.find(' ', firstSpace + 1);
    if (secondSpace == std::string::npos || requestLine.find(' ', secondSpace + 1) != std::string::npos) {
        sendReply(socket, protocolError(400));
        return;
    }
    ControlRequest request;
    request.method = requestLine.substr(0, firstSpace);
    const std::string target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const std::string version = requestLine.substr(secondSpace + 1);
    if (request.method.empty() || target.empty() || target[0] != '/' ||
        (version != "HTTP/1.1" && version != "HTTP/1.0")) {
        sendReply(socket, protocolError(400));
        return;
    }
    if (!percentDecode(target.substr(0, target.find('?')), request.path)) {
        sendReply(socket, protocolError(400));
        return;
    }

    // Header fields.
    std::size_t contentLength = 0;
    bool haveLength = false;
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos || colon == 0 || line[0] == ' ' || line[0] == '\t') {
            sendReply(socket, protocolError(400));  // no obsolete line folding
            return;
        }
        const std::string name = lowerCase(line.substr(0, colon));
        const std::string value = trimmed(line.substr(colon + 1));
        if (name == "content-length") {
            std::size_t length = 0;
            if (!parseLength(value, length) || (haveLength && length != contentLength)) {
                sendReply(socket, protocolError(400));
                return;
            }
            contentLength = length;
            haveLength = true;
        } else if (name == "transfer-encoding") {
            sendReply(socket, protocolError(501));  // chunked bodies are not needed
            return;
        } else if (name == "authorization") {
            request.authorization = value;
        }
    }
    if (contentLength > kMaxBody) {
        sendReply(socket, protocolError(413));
        return;
    }
    if (request.method == "PUT" && !haveLength) {
        sendReply(socket, protocolError(411));
        return;
    }

    // Body: what came with the head, then the rest.
    request.body = received.substr(headEnd + 4);
    while (request.body.size() < contentLength) {
        const int got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return;
        }
        request.body.append(buffer, static_cast<std::size_t>(got));
    }
    if (request.body.size() > contentLength) {
        // Pipelined requests are not served; the connection closes after one.
        request.body.resize(contentLength);
    }
    sendReply(socket, routes.handle(request));
}

}  // namespace

struct ControlApi::Transport {
    Transport(ProxyState& state, ControlApiSettings given, const StubEnvironment& env)
        : settings(std::move(given)), routes(state, settings.secret, env) {}

    ControlApiSettings settings;
    ControlRoutes routes;
    SOCKET listener = INVALID_SOCKET;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

ControlApi::ControlApi(ProxyState& state, ControlApiSettings settings, const StubEnvironment& env)
    : _transport(std::make_unique<Transport>(state, std::move(settings), env)) {}

ControlApi::~ControlApi() { stop(); }

bool ControlApi::bind() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(_transport->settings.port);
    const std::string& host = _transport->settings.host;
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found) != 0) {
        return false;
    }
    for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
        SOCKET candidate = ::socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (candidate == INVALID_SOCKET) {
            continue;
        }
        // Another process must not be able to bind the same port beside us.
        BOOL exclusive = TRUE;
        setsockopt(candidate, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive);
        if (::bind(candidate, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0 &&
            ::listen(candidate, SOMAXCONN) == 0) {
            _transport->listener = candidate;
            break;
        }
        closesocket(candidate);
    }
    freeaddrinfo(found);
    return _transport->listener != INVALID_SOCKET;
}

void ControlApi::start() {
    _transport->thread = std::thread([transport = _transport.get()] {
        while (!transport->stopping.load()) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(transport->listener, &readable);
            timeval wait{0, kAcceptWaitUs};
            const int ready = ::select(0, &readable, nullptr, nullptr, &wait);
            if (ready < 0) {
                break;  // the listener is gone; nothing more can arrive
            }
            if (ready == 0) {
                continue;
            }
            const SOCKET connection = ::accept(transport->listener, nullptr, nullptr);
            if (connection == INVALID_SOCKET) {
                continue;
            }
            serveConnection(connection, transport->routes);
            shutdown(connection, SD_SEND);
            closesocket(connection);
        }
    });
}

void ControlApi::stop() {
    if (!_transport) {
        return;
    }
    _transport->stopping.store(true);
    if (_transport->thread.joinable()) {
        _transport->thread.join();
    }
    if (_transport->listener != INVALID_SOCKET) {
        closesocket(_transport->listener);
        _transport->listener = INVALID_SOCKET;
    }
}

}  // namespace quorix::runtime_stub
