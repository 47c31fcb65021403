// What the control API reports and changes: every outbound with its current
// choice and test history, the open connections and the traffic counters.
// Shared by the API's worker threads and the URL tester, so every member is
// guarded by one mutex.
#pragma once

#include "stub_config.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorix::runtime_stub {

enum class SelectResult {
    done,          // the selector now uses the member
    unknownGroup,  // no outbound with that tag
    notSelector,   // the outbound exists but cannot be switched
    unknownMember, // the selector has no such member
    badRequest,    // the body was not {"name": text}
};

class ProxyState {
public:
    explicit ProxyState(std::vector<StubOutbound> outbounds);

    // The body of GET /proxies.
    nlohmann::ordered_json proxiesJson() const;
    // One entry of GET /proxies, or nothing for an unknown tag.
    std::optional<nlohmann::ordered_json> proxyJson(const std::string& tag) const;
    // The body of GET /connections.
    nlohmann::ordered_json connectionsJson() const;

    SelectResult select(const std::string& selectorTag, const std::string& memberTag);

    // URL-test groups in document order.
    std::vector<StubOutbound> urlTestGroups() const;
    // The proxy (or direct/block) outbound a member finally leads to,
    // following the current choice of nested groups.
    std::optional<StubOutbound> resolveLeaf(const std::string& tag) const;
    // Appends a test result (0 for a failure) to the member's history.
    void recordDelay(const std::string& tag, std::optional<std::chrono::milliseconds> delay);
    // Moves the group to its fastest member unless the current one is within
    // the tolerance of it.
    void chooseFastest(const std::string& groupTag);

    // Open connections (the tester's exchanges with node servers).
    std::uint64_t openConnection(const std::string& chainTag, const std::string& host, int port);
    void closeConnection(std::uint64_t id, std::uint64_t uploaded, std::uint64_t downloaded);

private:
    struct DelayRecord {
        std::string time;
        int delayMs = 0;
    };
    struct Entry {
        StubOutbound outbound;
        std::string now;
        std::deque<DelayRecord> history;
    };
    struct Connection {
        std::string id;
        std::string chainTag;
        std::string host;
        int port = 0;
        std::string start;
    };

    nlohmann::ordered_json entryJson(const Entry& entry) const;
    const Entry* find(const std::string& tag) const;
    Entry* find(const std::string& tag);
    int lastDelay(const std::string& tag) const;

    mutable std::mutex _mutex;
    std::vector<Entry> _entries;
    std::map<std::string, std::size_t> _indexByTag;
    std::map<std::uint64_t, Connection> _connections;
    std::uint64_t _nextConnectionId = 1;
    std::uint64_t _uploadTotal = 0;
    std::uint64_t _downloadTotal = 0;
};

// The time as RFC 3339 text in UTC, as the control API writes times.
std::string rfc3339Now();

}  // namespace quorix::runtime_stub
