// Runs the URL-test groups: at start and then at each group's interval it
// times a TCP connection to every member's node server, records the delays
// and moves the group to the fastest member.
#pragma once

#include "proxy_state.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace quorix::runtime_stub {

struct UrlTesterOptions {
    // Replaces every group's own interval when set (tests want seconds, not minutes).
    std::optional<std::chrono::milliseconds> intervalOverride;
    std::chrono::milliseconds connectTimeout{3000};
};

class UrlTester {
public:
    UrlTester(ProxyState& state, UrlTesterOptions options);
    ~UrlTester();
    UrlTester(const UrlTester&) = delete;
    UrlTester& operator=(const UrlTester&) = delete;

    void start();
    // Stops the schedule and waits for the round in progress.
    void stop();

private:
    void run();
    void testMember(const std::string& memberTag, const std::string& url);

    ProxyState& _state;
    UrlTesterOptions _options;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false;
    std::thread _thread;
};

}  // namespace quorix::runtime_stub
