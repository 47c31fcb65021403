#include "host/vpn/runtime_config_policy.h"

#include <gtest/gtest.h>

namespace quorix::vpn {
namespace {

constexpr const char* kTun =
    R"({"type":"tun","tag":"quorix-tun","address":["172.19.0.1/30"],"auto_route":true,"stack":"mixed"})";

std::string WithInbounds(const std::string& inbounds) {
    return std::string(R"({"log":{"disabled":true},"inbounds":[)") + inbounds +
           R"(],"outbounds":[{"type":"direct","tag":"direct"}]})";
}

TEST(RuntimeConfigPolicy, RefusesWhatWouldLetTheRuntimeTouchFilesOrListenOutside) {
    struct Case {
        const char* name;
        std::string config;
        const char* stage;
    };
    const Case cases[] = {
        {"log file", R"({"log":{"level":"info","output":"/etc/cron.d/x"}})", "config_refused_log_output"},
        {"cache file", R"({"experimental":{"cache_file":{"enabled":true,"path":"/root/x.db"}}})",
         "config_refused_cache_file"},
        {"web UI folder", R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","external_ui":"/"}}})",
         "config_refused_external_ui"},
        {"controller on all addresses", R"({"experimental":{"clash_api":{"external_controller":"0.0.0.0:9090"}}})",
         "config_refused_external_controller"},
        {"controller on a LAN address", R"({"experimental":{"clash_api":{"external_controller":"192.168.1.5:9090"}}})",
         "config_refused_external_controller"},
        {"controller without a host", R"({"experimental":{"clash_api":{"external_controller":":9090"}}})",
         "config_refused_external_controller"},
        {"controller not a text", R"({"experimental":{"clash_api":{"external_controller":9090}}})",
         "config_refused_external_controller"},
        {"local rule set", R"({"route":{"rule_set":[{"type":"local","tag":"x","path":"/etc/shadow"}]}})",
         "config_refused_local_rule_set"},
        {"rule set without a type", R"({"route":{"rule_set":[{"tag":"x","path":"/etc/shadow"}]}})",
         "config_refused_local_rule_set"},
        {"proxy on all addresses", WithInbounds(std::string(kTun) + R"(,{"type":"mixed","listen":"0.0.0.0","listen_port":1080})"),
         "config_refused_inbound"},
        {"proxy on IPv6 everywhere", WithInbounds(R"({"type":"socks","listen":"::","listen_port":1080})"),
         "config_refused_inbound"},
        {"proxy without a listen address", WithInbounds(R"({"type":"http","listen_port":8080})"),
         "config_refused_inbound"},
        {"inbounds not a list", R"({"inbounds":{"type":"mixed"}})", "config_refused_inbound"},
        {"not JSON", "{\"log\":", "config_refused_not_json"},
        {"not an object", "[1,2]", "config_refused_not_json"},
        {"empty", "", "config_refused_not_json"},
    };
    for (const auto& c : cases) {
        const auto refused = FindForbiddenRuntimeSetting(c.config);
        ASSERT_TRUE(refused.has_value()) << c.name;
        EXPECT_EQ(*refused, c.stage) << c.name;
    }
}

TEST(RuntimeConfigPolicy, LetsTheTunnelAndLoopbackServicesThrough) {
    const std::string allowed[] = {
        WithInbounds(kTun),
        WithInbounds(std::string(kTun) + R"(,{"type":"mixed","listen":"127.0.0.1","listen_port":2080})"),
        WithInbounds(R"({"type":"socks","listen":"::1","listen_port":2080})"),
        R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:40123","secret":"s"}}})",
        R"({"experimental":{"clash_api":{"external_controller":"[::1]:40123"}}})",
        R"({"experimental":{"clash_api":{}}})",
        R"({"log":{"disabled":true},"route":{"rule_set":[{"type":"remote","tag":"r","url":"https://example.org/r.srs"}]}})",
        R"({})",
    };
    for (const auto& config : allowed) EXPECT_FALSE(FindForbiddenRuntimeSetting(config).has_value()) << config;
}

TEST(RuntimeConfigPolicy, LoopbackListenAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1:9090", true},   {"127.255.0.9:1", true},    {"[::1]:9090", true},
        {"127.0.0.1", false},       {"127.0.0.1:", false},      {"127.0.0.1:99999x", false},
        {"0.0.0.0:9090", false},    {"128.0.0.1:9090", false},  {"127.0.0.1.5:9090", false},
        {"127.0.0.256:9090", false}, {"localhost:9090", false}, {"[::]:9090", false},
        {"::1:9090", false},        {"127.1:9090", false},
    };
    for (const auto& [address, loopback] : cases) EXPECT_EQ(IsLoopbackListenAddress(address), loopback) << address;
}

// The configuration comes from the unprivileged side, which chooses its
// nesting: a million levels fit well inside one pipe frame (2 MiB) and once
// overflowed the helper's stack while its strings were wiped. Found by
// runtime_config_policy_fuzz.
TEST(RuntimeConfigPolicy, DeepNestingIsReadWithoutExhaustingTheStack) {
    constexpr std::size_t kDepth = 1'000'000;
    const std::string nested = std::string(kDepth, '[') + R"("secret")" + std::string(kDepth, ']');
    EXPECT_FALSE(FindForbiddenRuntimeSetting(R"({"log":{"disabled":true},"x":)" + nested + "}").has_value());
    EXPECT_EQ(FindForbiddenRuntimeSetting(R"({"experimental":{"cache_file":{}},"x":)" + nested + "}"),
              "config_refused_cache_file");
    EXPECT_EQ(FindForbiddenRuntimeSetting(nested), "config_refused_not_json");
}

}  // namespace
}  // namespace quorix::vpn
