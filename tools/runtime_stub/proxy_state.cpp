/*
 * Keeps the live state of the outbounds: a vector in document order, a map from tag to position,
 * the open connections and the byte totals. Public methods take the mutex once and hand out copies
 * or JSON, while the private helpers expect it to be held already. Recorded delays feed
 * chooseFastest, which changes a URL-test group's current member; select does the same for
 * selectors. resolveLeaf then follows those choices down to a real outbound.
 */
#include "proxy_state.h"

#include <algorithm>
#include <array>
#include <ctime>

namespace quorix::runtime_stub {

namespace {

// Enough for clients that show a short trend; older results are dropped.
constexpr std::size_t kHistoryLimit = 10;
// Nested groups can refer to each other; resolution stops after this depth.
constexpr int kMaxGroupDepth = 8;

// Clash names for outbound types, as clients of the control API expect them.
std::string clashType(const std::string& type) {
    static const std::map<std::string, std::string> names{
        {"selector", "Selector"},       {"urltest", "URLTest"},     {"direct", "Direct"},
        {"block", "Reject"},            {"vless", "VLESS"},         {"vmess", "VMess"},
        {"trojan", "Trojan"},           {"shadowsocks", "Shadowsocks"},
        {"hysteria2", "Hysteria2"},     {"tuic", "TUIC"},
    };
    const auto it = names.find(type);
    // A type without an entry is reported under its own name.
    return it == names.end() ? type : it->second;
}

}  // namespace

std::string rfc3339Now() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    // Plain gmtime returns a shared static buffer, which threads could overwrite for each other;
    // these variants fill the local one.
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    std::array<char, 32> buffer{};
    std::strftime(buffer.data(), buffer.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer.data();
}

// No lock is needed, as no other thread can know the object yet. A URL-test group starts on its
// first member, so its member list must not be empty; requireMembers in the parser ensures that.
ProxyState::ProxyState(std::vector<StubOutbound> outbounds) {
    for (auto& outbound : outbounds) {
        Entry entry;
        if (outbound.type == "selector") {
            entry.now = outbound.defaultMember;
        } else if (outbound.type == "urltest") {
            entry.now = outbound.members.front();
        }
        // The current member is copied above because this move empties the source. The index is
        // the size before push_back, so the first outbound gets 0.
        entry.outbound = std::move(outbound);
        _indexByTag[entry.outbound.tag] = _entries.size();
        _entries.push_back(std::move(entry));
    }
}

// The caller must hold the mutex. The pointer stays valid because the vector does not change its
// size after construction.
const ProxyState::Entry* ProxyState::find(const std::string& tag) const {
    const auto it = _indexByTag.find(tag);
    return it == _indexByTag.end() ? nullptr : &_entries[it->second];
}

ProxyState::Entry* ProxyState::find(const std::string& tag) {
    const auto it = _indexByTag.find(tag);
    return it == _indexByTag.end() ? nullptr : &_entries[it->second];
}

// Runs under the caller's lock. Only groups get "now" and "all", and the ordered JSON type writes
// the keys in the order they are set here.
nlohmann::ordered_json ProxyState::entryJson(const Entry& entry) const {
    nlohmann::ordered_json json;
    json["type"] = clashType(entry.outbound.type);
    json["name"] = entry.outbound.tag;
    json["udp"] = entry.outbound.type != "block";
    auto history = nlohmann::ordered_json::array();
    for (const auto& record : entry.history) {
        history.push_back({{"time", record.time}, {"delay", record.delayMs}});
    }
    json["history"] = std::move(history);
    if (entry.outbound.isGroup()) {
        json["now"] = entry.now;
        json["all"] = entry.outbound.members;
    }
    return json;
}

nlohmann::ordered_json ProxyState::proxiesJson() const {
    const std::lock_guard lock(_mutex);
    nlohmann::ordered_json proxies = nlohmann::ordered_json::object();
    for (const auto& entry : _entries) {
        proxies[entry.outbound.tag] = entryJson(entry);
    }
    return {{"proxies", std::move(proxies)}};
}

std::optional<nlohmann::ordered_json> ProxyState::proxyJson(const std::string& tag) const {
    const std::lock_guard lock(_mutex);
    const Entry* entry = find(tag);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return entryJson(*entry);
}

nlohmann::ordered_json ProxyState::connectionsJson() const {
    const std::lock_guard lock(_mutex);
    auto connections = nlohmann::ordered_json::array();
    for (const auto& [id, connection] : _connections) {
        // An open connection shows 0 bytes both ways; its traffic reaches the totals only in
        // closeConnection.
        connections.push_back({
            {"id", connection.id},
            {"metadata",
             {{"network", "tcp"},
              {"type", "urltest"},
              {"host", connection.host},
              {"destinationPort", std::to_string(connection.port)}}},
            {"upload", 0},
            {"download", 0},
            {"start", connection.start},
            {"chains", nlohmann::ordered_json::array({connection.chainTag})},
            {"rule", "urltest"},
            {"rulePayload", ""},
        });
    }
    return {{"downloadTotal", _downloadTotal},
            {"uploadTotal", _uploadTotal},
            {"connections", std::move(connections)},
            {"memory", 0}};
}

// The checks run from the group to its kind to its member, and the choice changes only after all
// of them pass, so a refused request leaves the state as it was.
SelectResult ProxyState::select(const std::string& selectorTag, const std::string& memberTag) {
    const std::lock_guard lock(_mutex);
    Entry* entry = find(selectorTag);
    if (entry == nullptr) {
        return SelectResult::unknownGroup;
    }
    if (entry->outbound.type != "selector") {
        return SelectResult::notSelector;
    }
    const auto& members = entry->outbound.members;
    if (std::find(members.begin(), members.end(), memberTag) == members.end()) {
        return SelectResult::unknownMember;
    }
    entry->now = memberTag;
    return SelectResult::done;
}

// Returns copies, so the caller can work through the groups without holding the mutex.
std::vector<StubOutbound> ProxyState::urlTestGroups() const {
    const std::lock_guard lock(_mutex);
    std::vector<StubOutbound> groups;
    for (const auto& entry : _entries) {
        if (entry.outbound.type == "urltest") {
            groups.push_back(entry.outbound);
        }
    }
    return groups;
}

std::optional<StubOutbound> ProxyState::resolveLeaf(const std::string& tag) const {
    const std::lock_guard lock(_mutex);
    const Entry* entry = find(tag);
    for (int depth = 0; entry != nullptr && entry->outbound.isGroup(); ++depth) {
        // Eight nested groups still resolve, and a ninth gives nothing. This also ends a cycle
        // such as A to B to A, which would otherwise loop forever with the mutex held.
        if (depth == kMaxGroupDepth) {
            return std::nullopt;
        }
        entry = find(entry->now);
    }
    if (entry == nullptr) {
        return std::nullopt;
    }
    return entry->outbound;
}

void ProxyState::recordDelay(const std::string& tag, std::optional<std::chrono::milliseconds> delay) {
    const std::lock_guard lock(_mutex);
    Entry* entry = find(tag);
    if (entry == nullptr) {
        return;
    }
    // A failed test is stored as 0, the value chooseFastest passes over.
    entry->history.push_back({rfc3339Now(), delay ? static_cast<int>(delay->count()) : 0});
    while (entry->history.size() > kHistoryLimit) {
        entry->history.pop_front();
    }
}

// Does not lock, because chooseFastest already holds the mutex and std::mutex cannot be taken
// twice by one thread. 0 covers an unknown tag, an empty history and a failed last test.
int ProxyState::lastDelay(const std::string& tag) const {
    const Entry* entry = find(tag);
    return entry == nullptr || entry->history.empty() ? 0 : entry->history.back().delayMs;
}

void ProxyState::chooseFastest(const std::string& groupTag) {
    const std::lock_guard lock(_mutex);
    Entry* group = find(groupTag);
    if (group == nullptr || group->outbound.type != "urltest") {
        return;
    }
    const std::string* fastest = nullptr;
    int fastestDelay = 0;
    for (const auto& member : group->outbound.members) {
        const int delay = lastDelay(member);
        // The strict comparison gives a tie to the member listed first.
        if (delay > 0 && (fastest == nullptr || delay < fastestDelay)) {
            fastest = &member;
            fastestDelay = delay;
        }
    }
    if (fastest == nullptr) {
        return;  // nothing answered: keep the current member
    }
    const int currentDelay = lastDelay(group->now);
    // Avoids switching for a small gain. With a fastest delay of 80 and a tolerance of 50, a
    // current member at 130 stays and one at 131 is replaced; a current member whose last result
    // is 0 is always replaced.
    if (currentDelay > 0 && currentDelay <= fastestDelay + group->outbound.toleranceMs) {
        return;
    }
    group->now = *fastest;
}

std::uint64_t ProxyState::openConnection(const std::string& chainTag, const std::string& host, int port) {
    const std::lock_guard lock(_mutex);
    // Ids count up from 1 and are not reused after a connection closes.
    const std::uint64_t id = _nextConnectionId++;
    _connections[id] = Connection{std::to_string(id), chainTag, host, port, rfc3339Now()};
    return id;
}

// Call once for each openConnection: erasing an id twice does nothing, but the bytes would be
// added to the totals again.
void ProxyState::closeConnection(std::uint64_t id, std::uint64_t uploaded, std::uint64_t downloaded) {
    const std::lock_guard lock(_mutex);
    _connections.erase(id);
    _uploadTotal += uploaded;
    _downloadTotal += downloaded;
}

}  // namespace quorix::runtime_stub
