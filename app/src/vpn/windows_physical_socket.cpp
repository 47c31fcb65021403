/*
 * Measures how long a TCP connect takes to each node server named in a JSON measurement document,
 * keeping blocking work off the UI thread. The document becomes a list of targets, and up to four
 * coroutines on the UI thread's loop draw from it through one shared index. Each target gets
 * several attempts, and each attempt runs on a thread of its own that finds the physical
 * interface, resolves the name and connects through that interface. The best time per target lands
 * in one shared result list. A process-wide flag on the UI thread admits one measurement at a
 * time.
 */
#include "windows_physical_socket.h"

#include <QCoroThread>
#include <QCoroTimer>
#include <QThread>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <regex>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {

// All three attempts are made even after a success. With the default 2000 ms time-out, a dead
// server with one address costs about 3 × 2000 + 2 × 60 = 6120 ms, name resolution not included.
constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kPauseBetweenAttempts{60};
// Also the limit on threads connecting at once, because each worker awaits one connect before it
// starts the next.
constexpr std::size_t kMaxWorkers = 4;
// How long one wait for a worker lasts before its state is looked at again.
constexpr std::chrono::milliseconds kFinishedRecheck{50};

// Touched only on the UI thread.
bool gMeasurementRunning = false;

// Holds the running flag for the life of a measurement. It sits in the coroutine frame of
// measure(), so the flag stays set across every suspension and is cleared on a normal end and on
// an exception alike.
class BusyFlag {
public:
    BusyFlag() {
        if (gMeasurementRunning) {
            // A throwing constructor runs no destructor, so the refused call leaves the flag of
            // the running measurement set.
            throw std::logic_error("Physical latency measurement is already running");
        }
        gMeasurementRunning = true;
    }
    ~BusyFlag() { gMeasurementRunning = false; }
    BusyFlag(const BusyFlag&) = delete;
    BusyFlag& operator=(const BusyFlag&) = delete;
};

// Accepts a port as a number or as a string of digits and gives nothing for other types or for
// values outside 1..65535. 443, 443.9 and "0443" all give 443, while 0.5 is cut to 0 and refused.
std::optional<int> portOf(const nlohmann::json& value) {
    double port = 0;
    if (value.is_number_integer()) {
        const auto integer = value.get<std::int64_t>();
        return integer >= 1 && integer <= 65535 ? std::optional<int>(static_cast<int>(integer)) : std::nullopt;
    }
    if (value.is_number()) {
        port = std::trunc(value.get<double>());
    } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        // Signs, spaces and decimal points are refused here, and the limit of six characters keeps
        // stod far from overflow. "65536" passes this test and fails the range check at the end.
        if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), [](char c) {
                return c >= '0' && c <= '9';
            })) {
            return std::nullopt;
        }
        port = std::stod(text);
    } else {
        return std::nullopt;
    }
    return port >= 1 && port <= 65535 ? std::optional<int>(static_cast<int>(port)) : std::nullopt;
}

// The blocking attempt, run on a worker thread: resolve to IPv4 only and try
// the addresses in order until one connects.
std::optional<int> blockingAttempt(const std::string& server, int port,
                                   const std::optional<windows_physical_socket::PhysicalInterface>& physical,
                                   std::chrono::milliseconds timeout) {
    // Without a physical interface the attempt ends before any name is looked up.
    if (!physical) {
        return std::nullopt;
    }
#ifdef _WIN32
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return std::nullopt;
    }
    // Declared after a successful WSAStartup, so the failure return above skips WSACleanup, and
    // before the address list, so that list is freed while Winsock is still started.
    struct Cleanup {
        ~Cleanup() { WSACleanup(); }
    } cleanup;
#endif
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(server.c_str(), nullptr, &hints, &list) != 0) {
        return std::nullopt;
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(list, &freeaddrinfo);
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        // The cast holds because the hints ask for AF_INET only. The four bytes are copied as they
        // are and stay in network order.
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        std::array<std::uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &address->sin_addr, 4);
        // The time-out applies to each address, so two silent addresses can take twice that time
        // in one attempt. Name resolution is not part of the measured time.
        if (auto time = windows_physical_socket::connectThroughInterface(bytes, port, *physical, timeout)) {
            return time;
        }
    }
    return std::nullopt;
}

}  // namespace

WindowsPhysicalSocket::WindowsPhysicalSocket(InterfaceFinder finder, std::chrono::milliseconds timeout)
    : _finder(std::move(finder)), _timeout(timeout) {}

QCoro::Task<std::optional<int>> WindowsPhysicalSocket::connect(QString server, int serverPort) const {
    // The worker gets copies only; nothing it touches belongs to the UI thread.
    auto result = std::make_shared<std::optional<int>>();
    std::unique_ptr<QThread> worker(QThread::create(
        [result, finder = _finder, host = server.toStdString(), serverPort, timeout = _timeout] {
            *result = blockingAttempt(host, serverPort, finder(), timeout);
        }));
    worker->start();
    // QThread emits finished() a moment before isFinished() turns true, so a
    // wait that begins in between finds the flag false and then misses the
    // signal: each wait is short, and the flag is looked at again after it.
    while (!worker->isFinished()) {
        co_await qCoro(worker.get()).waitForFinished(kFinishedRecheck);
    }
    // Joins the thread, so its write to the result is complete before the read below and the
    // QThread object is not destroyed while running.
    worker->wait();
    co_return *result;
}

WindowsPhysicalNodeLatencyProbe::WindowsPhysicalNodeLatencyProbe(WindowsPhysicalSocket socket)
    : _socket(std::move(socket)) {}

std::vector<WindowsNodeLatencyTarget> WindowsPhysicalNodeLatencyProbe::parseTargets(
    const std::string& measurementConfig) {
    // With exceptions switched off, a syntax error yields a discarded value, so broken text and a
    // non-object root end in the same exception.
    const auto root = nlohmann::json::parse(measurementConfig, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        throw WindowsLatencyFormatException("VPN measurement config must be an object");
    }
    std::vector<WindowsNodeLatencyTarget> targets;
    const auto outbounds = root.find("outbounds");
    // A missing or non-array "outbounds" means no targets rather than an error.
    if (outbounds == root.end() || !outbounds->is_array()) {
        return targets;
    }
    // The whole tag must match: "quorix-node-12" is taken, "quorix-node-" and "quorix-node-1a" are
    // skipped.
    static const std::regex nodeTag("^quorix-node-\\d+$");
    for (const auto& outbound : *outbounds) {
        if (!outbound.is_object()) {
            continue;
        }
        const auto tag = outbound.find("tag");
        const auto server = outbound.find("server");
        const auto port = outbound.find("server_port");
        if (tag == outbound.end() || !tag->is_string() || !std::regex_match(tag->get<std::string>(), nodeTag) ||
            server == outbound.end() || !server->is_string() || server->get<std::string>().empty() ||
            port == outbound.end()) {
            continue;
        }
        if (const auto serverPort = portOf(*port)) {
            targets.push_back({QString::fromStdString(tag->get<std::string>()),
                               QString::fromStdString(server->get<std::string>()), *serverPort});
        }
    }
    return targets;
}

// Keeps the smallest of the attempts: 48 ms, a failure and 35 ms give 35. The result is empty only
// when no attempt gave a time.
QCoro::Task<std::optional<int>> WindowsPhysicalNodeLatencyProbe::_measureTarget(
    const WindowsNodeLatencyTarget& target) {
    std::optional<int> best;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) {
            co_await QCoro::sleepFor(kPauseBetweenAttempts);
        }
        const auto time = co_await _socket.connect(target.server, target.serverPort);
        if (time && *time > 0 && (!best || *time < *best)) {
            best = time;
        }
    }
    co_return best;
}

QCoro::Task<void> WindowsPhysicalNodeLatencyProbe::_worker(const std::vector<WindowsNodeLatencyTarget>& targets,
                                                           std::size_t& nextIndex,
                                                           WindowsNodeLatencyResults& results) {
    // All workers run on the UI thread's loop, so the shared index needs no lock.
    while (nextIndex < targets.size()) {
        // Taking the target and advancing the index happen with no co_await between them, so no
        // two workers get the same target.
        const auto& target = targets[nextIndex++];
        auto best = co_await _measureTarget(target);
        results.emplace_back(target.tag, best);
    }
}

QCoro::Task<WindowsNodeLatencyResults> WindowsPhysicalNodeLatencyProbe::measure(std::string measurementConfig) {
    const BusyFlag busy;
    const auto targets = parseTargets(measurementConfig);
    WindowsNodeLatencyResults results;
    if (targets.empty()) {
        co_return results;
    }
    std::size_t nextIndex = 0;
    std::vector<QCoro::Task<void>> workers;
    for (std::size_t i = 0; i < std::min(targets.size(), kMaxWorkers); ++i) {
        // A QCoro task starts running when it is called, so each worker has claimed its first
        // target before the next one is created.
        workers.push_back(_worker(targets, nextIndex, results));
    }
    // The workers hold references to locals of this coroutine, so they must be finished before it
    // returns.
    for (auto& worker : workers) {
        co_await worker;
    }
    co_return results;
}
