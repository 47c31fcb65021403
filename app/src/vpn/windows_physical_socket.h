// Node latency measured outside the tunnel: a timed TCP connect to every
// node server of the measurement document, through the physical interface,
// a few attempts each, on short-lived background workers.
#pragma once

#include "windows_physical_socket_connector.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct WindowsNodeLatencyTarget {
    QString tag;         // "quorix-node-" + N
    QString server;      // host name or address
    int serverPort = 0;  // 1..65535
    friend bool operator==(const WindowsNodeLatencyTarget&, const WindowsNodeLatencyTarget&) = default;
};

// Node tag to best time in milliseconds (nothing when no attempt
// succeeded), in the order the targets finished.
using WindowsNodeLatencyResults = std::vector<std::pair<QString, std::optional<int>>>;

// The measurement document is not a JSON object.
class WindowsLatencyFormatException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class WindowsPhysicalSocket {
public:
    using InterfaceFinder = std::function<std::optional<windows_physical_socket::PhysicalInterface>()>;

    // The finder and time-out are fixed in the product; tests pass loopback
    // as the "physical" interface.
    explicit WindowsPhysicalSocket(InterfaceFinder finder = windows_physical_socket::findPhysicalInterface,
                                   std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

    // One connection-time measurement on a new background worker.
    QCoro::Task<std::optional<int>> connect(QString server, int serverPort) const;

private:
    InterfaceFinder _finder;
    std::chrono::milliseconds _timeout;
};

class WindowsPhysicalNodeLatencyProbe {
public:
    explicit WindowsPhysicalNodeLatencyProbe(WindowsPhysicalSocket socket = WindowsPhysicalSocket());

    // Throws WindowsLatencyFormatException when the text is not a JSON object.
    static std::vector<WindowsNodeLatencyTarget> parseTargets(const std::string& measurementConfig);

    // One measurement at a time per process: a second call while one runs is
    // a caller fault (std::logic_error).
    QCoro::Task<WindowsNodeLatencyResults> measure(std::string measurementConfig);

private:
    QCoro::Task<std::optional<int>> _measureTarget(const WindowsNodeLatencyTarget& target);
    QCoro::Task<void> _worker(const std::vector<WindowsNodeLatencyTarget>& targets, std::size_t& nextIndex,
                              WindowsNodeLatencyResults& results);

    WindowsPhysicalSocket _socket;
};
