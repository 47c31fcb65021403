/*
 * Runs scheduled rounds of delay tests on one background thread. run sleeps until the earliest
 * group is due, gathers the members of all due groups, and has testMember probe them on
 * short-lived threads in batches. Once every delay of the round is in the shared proxy state, it
 * picks each due group's fastest member and sets the next due time. The proxy state is used from
 * several threads at once and must outlive the tester. The mutex guards only the stop flag, so it
 * is not held during a round.
 */
#include "url_tester.h"

#include "tcp_probe.h"

#include <map>
#include <set>
#include <vector>

namespace quorix::runtime_stub {

namespace {

// Members of one round are tested in parallel, a few at a time, as the real
// runtime does.
constexpr std::size_t kParallelTests = 8;
constexpr std::string_view kDefaultTestUrl = "https://www.gstatic.com/generate_204";

struct UrlParts {
    std::string host;
    int port = 443;
    std::string path = "/";
};

UrlParts splitUrl(std::string_view url) {
    UrlParts parts;
    if (url.empty()) {
        url = kDefaultTestUrl;
    }
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
        parts.port = url.substr(0, scheme) == "http" ? 80 : 443;
        url.remove_prefix(scheme + 3);
    }
    const auto slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    if (slash != std::string_view::npos) {
        parts.path = std::string(url.substr(slash));
    }
    const auto colon = authority.rfind(':');
    // A closing bracket after the last colon means the colon belongs to an IPv6 literal such as
    // "[::1]", not to a port.
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        int port = 0;
        for (const char c : authority.substr(colon + 1)) {
            // A non-digit gives -1 and ends the loop, as does a value above 65535. "99999", "80a"
            // and an empty port therefore all fall back to the scheme's port.
            port = (c >= '0' && c <= '9') ? port * 10 + (c - '0') : -1;
            if (port < 0 || port > 65535) {
                break;
            }
        }
        if (port > 0 && port <= 65535) {
            parts.port = port;
        }
        authority = authority.substr(0, colon);
    }
    parts.host = std::string(authority);
    return parts;
}

std::string testRequest(const UrlParts& url) {
    return "HEAD " + url.path + " HTTP/1.1\r\nHost: " + url.host +
           "\r\nUser-Agent: quorix-runtime-stub\r\nConnection: close\r\n\r\n";
}

}  // namespace

UrlTester::UrlTester(ProxyState& state, UrlTesterOptions options)
    : _state(state), _options(options) {}

UrlTester::~UrlTester() { stop(); }

// Meant to be called once: assigning over a running thread would terminate the process, and the
// stop flag is never cleared, so a stopped tester does not resume.
void UrlTester::start() { _thread = std::thread([this] { run(); }); }

void UrlTester::stop() {
    {
        const std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    // After the first join the thread is no longer joinable, so the destructor can call this again
    // after an explicit stop.
    if (_thread.joinable()) {
        _thread.join();
    }
}

// Follows a member that may itself be a group down to the outbound it currently leads to, and
// probes that. The delay is stored under the member's own tag, while the connection is listed
// under the leaf's. A blocked or unresolved member is recorded as failed without a probe.
void UrlTester::testMember(const std::string& memberTag, const std::string& url) {
    const auto leaf = _state.resolveLeaf(memberTag);
    if (!leaf || leaf->type == "block") {
        _state.recordDelay(memberTag, std::nullopt);
        return;
    }
    const UrlParts target = splitUrl(url);
    ProbeRequest request;
    // A proxy is timed to its own node server; the URL then shapes only the payload. Other
    // outbounds connect to the URL's host.
    request.host = leaf->isProxy() ? leaf->server : target.host;
    request.port = leaf->isProxy() ? leaf->serverPort : target.port;
    request.payload = testRequest(target);
    request.connectTimeout = _options.connectTimeout;

    const auto connection = _state.openConnection(leaf->tag, request.host, request.port);
    const ProbeResult result = probeTcp(request);
    _state.closeConnection(connection, result.bytesSent, result.bytesReceived);
    _state.recordDelay(memberTag, result.connectTime);
}

void UrlTester::run() {
    using Clock = std::chrono::steady_clock;
    std::map<std::string, Clock::time_point> due;
    // Read once when the thread starts, so the schedule works on this snapshot. With no groups the
    // loop below is skipped and the thread ends.
    const auto groups = _state.urlTestGroups();
    std::map<std::string, StubOutbound> groupByTag;
    for (const auto& group : groups) {
        // Due at once, so the first round starts without waiting out an interval.
        due[group.tag] = Clock::now();
        groupByTag[group.tag] = group;
    }
    while (!groups.empty()) {
        {
            std::unique_lock lock(_mutex);
            auto earliest = Clock::time_point::max();
            for (const auto& [tag, when] : due) {
                earliest = std::min(earliest, when);
            }
            // The predicate is checked before sleeping, so a stop requested before the wait began
            // is not missed.
            _wake.wait_until(lock, earliest, [this] { return _stopping; });
            if (_stopping) {
                return;
            }
        }
        const auto now = Clock::now();
        std::vector<std::string> dueGroups;
        std::vector<std::pair<std::string, std::string>> members;  // tag, url
        std::set<std::string> seen;
        for (const auto& [tag, when] : due) {
            if (when > now) {
                continue;
            }
            dueGroups.push_back(tag);
            for (const auto& member : groupByTag[tag].members) {
                // A member shared by several due groups is tested once, with the URL of the group
                // whose tag sorts first.
                if (seen.insert(member).second) {
                    members.emplace_back(member, groupByTag[tag].url);
                }
            }
        }
        // Twenty members run as batches of 8, 8 and 4; each batch waits for its slowest probe
        // before the next begins.
        for (std::size_t first = 0; first < members.size(); first += kParallelTests) {
            std::vector<std::thread> batch;
            for (std::size_t i = first; i < std::min(members.size(), first + kParallelTests); ++i) {
                // The index is captured by value because the loop goes on changing it. Capturing
                // the list by reference is fine, as the batch is joined before the list goes away.
                batch.emplace_back([this, &members, i] { testMember(members[i].first, members[i].second); });
            }
            for (auto& thread : batch) {
                thread.join();
            }
        }
        const auto finished = Clock::now();
        for (const auto& tag : dueGroups) {
            _state.chooseFastest(tag);
            // Counted from the end of the round, so slow probes cannot make rounds pile up: a 180
            // s interval after a 5 s round puts the next start 185 s after the last.
            due[tag] = finished + _options.intervalOverride.value_or(groupByTag[tag].interval);
        }
    }
}

}  // namespace quorix::runtime_stub
