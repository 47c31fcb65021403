#include "host/vpn/runtime_config_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace quorix::vpn {
namespace {

// A document of the application's shape, small enough to read: one node,
// its groups, the tunnel, DNS, the route and the control API.
constexpr const char* kNode =
    R"({"type":"vless","tag":"quorix-node-1","server":"node.example.org","server_port":443,)"
    R"("domain_resolver":"bootstrap-dns","uuid":"0b5c1ef2-0d8c-4f0e-9a43-1f4e1b0c7d11","flow":"xtls-rprx-vision",)"
    R"("tls":{"enabled":true,"server_name":"node.example.org","utls":{"enabled":true,"fingerprint":"chrome"},)"
    R"("reality":{"enabled":true,"public_key":"k","short_id":"ab"}}})";
constexpr const char* kGroups =
    R"({"type":"block","tag":"quorix-measurement-sentinel"},)"
    R"({"type":"urltest","tag":"quorix-auto","outbounds":["quorix-node-1"],"url":"https://check.example.org/generate_204",)"
    R"("interval":"3m","tolerance":50,"idle_timeout":"30m","interrupt_exist_connections":false},)"
    R"({"type":"selector","tag":"quorix-route","outbounds":["quorix-auto","quorix-node-1"],"default":"quorix-auto",)"
    R"("interrupt_exist_connections":true},{"type":"direct","tag":"direct"})";
constexpr const char* kTun =
    R"({"type":"tun","tag":"quorix-tun","address":["172.19.0.1/30","fdfe:dcba:9876::1/126"],"mtu":1500,)"
    R"("auto_route":true,"strict_route":true,"stack":"mixed"})";
constexpr const char* kDns =
    R"({"reverse_mapping":true,"servers":[{"type":"local","tag":"bootstrap-dns"},{"type":"https","tag":"vezuzi-dns",)"
    R"("server":"1.1.1.1","server_port":443,"path":"/dns-query","detour":"quorix-route",)"
    R"("tls":{"enabled":true,"server_name":"cloudflare-dns.com"}}],"final":"vezuzi-dns"})";
constexpr const char* kRoute =
    R"({"default_domain_resolver":"bootstrap-dns","auto_detect_interface":true,"rules":[{"port":53,"action":"hijack-dns"},)"
    R"({"domain_suffix":["example.ru"],"action":"route","outbound":"direct"}],"final":"quorix-route"})";
constexpr const char* kClashApi = R"({"external_controller":"127.0.0.1:40123","secret":"s3cr3t"})";

// The document with one part replaced (or extended) by the test's text.
struct Parts {
    std::string log = R"({"disabled":true})";
    std::string dns = kDns;
    std::string inbounds = std::string("[") + kTun + "]";
    std::string node = kNode;
    std::string moreOutbounds;
    std::string experimental = std::string(R"({"clash_api":)") + kClashApi + "}";
    std::string route = kRoute;
    std::string extra;  // more top-level members, written first

    std::string text() const {
        return "{" + extra + R"("log":)" + log + R"(,"dns":)" + dns + R"(,"inbounds":)" + inbounds +
               R"(,"outbounds":[)" + node + "," + kGroups + moreOutbounds + R"(],"experimental":)" + experimental +
               R"(,"route":)" + route + "}";
    }
};

std::string With(void (*change)(Parts&)) {
    Parts parts;
    change(parts);
    return parts.text();
}

TEST(RuntimeConfigPolicy, TakesTheApplicationsShape) {
    EXPECT_EQ(FindForbiddenRuntimeSetting(Parts().text()), std::nullopt) << Parts().text();
    const std::string variants[] = {
        // The measurement document: no interface, local DNS only, no rules.
        With([](Parts& p) {
            p.inbounds = "[]";
            p.dns = R"({"servers":[{"type":"local","tag":"bootstrap-dns"}],"final":"bootstrap-dns"})";
            p.route = R"({"default_domain_resolver":"bootstrap-dns","auto_detect_interface":true,"final":"direct"})";
            p.experimental = R"({"clash_api":{}})";
        }),
        With([](Parts& p) { p.experimental = R"({"clash_api":{"external_controller":"[::1]:40123","secret":"s"}})"; }),
        With([](Parts& p) { p.inbounds = std::string("[") + kTun + "]"; p.inbounds.insert(p.inbounds.size() - 2, R"(,"exclude_package":["org.example.app"])"); }),
        With([](Parts& p) {
            p.moreOutbounds =
                R"(,{"type":"shadowsocks","tag":"quorix-node-2","server":"ss.example.org","server_port":8388,)"
                R"("domain_resolver":"bootstrap-dns","method":"2022-blake3-aes-128-gcm","password":"k","plugin":"obfs-local",)"
                R"("plugin_opts":"obfs=http;obfs-host=example.com"},)"
                R"({"type":"shadowsocks","tag":"quorix-node-8","server":"s.example.org","server_port":443,"method":"none",)"
                R"("password":"","plugin":"v2ray-plugin","plugin_opts":"mode=websocket;tls;host=s.example.org;path=/v;mux=4"},)"
                R"({"type":"vmess","tag":"quorix-node-3","server":"vm.example.org","server_port":443,"uuid":"u",)"
                R"("security":"auto","alter_id":0,"tls":{"enabled":true,"alpn":["h2","http/1.1"],"insecure":true},)"
                R"("transport":{"type":"ws","path":"/ws","headers":{"Host":"cdn.example.org"},"max_early_data":100000,)"
                R"("early_data_header_name":"Sec-WebSocket-Protocol"}},)"
                R"({"type":"trojan","tag":"quorix-node-4","server":"t.example.org","server_port":443,"password":"p",)"
                R"("tls":{"enabled":true},"transport":{"type":"grpc","service_name":"svc"}},)"
                R"({"type":"hysteria2","tag":"quorix-node-5","server":"h.example.org","server_port":443,"password":"p",)"
                R"("tls":{"enabled":true,"server_name":"h.example.org"},"obfs":{"type":"salamander","password":"o"}},)"
                R"({"type":"tuic","tag":"quorix-node-6","server":"tu.example.org","server_port":443,"uuid":"u","password":"p",)"
                R"("congestion_control":"bbr","udp_relay_mode":"native","tls":{"enabled":true,"alpn":["h3"]}},)"
                R"({"type":"vless","tag":"quorix-node-7","server":"v.example.org","server_port":443,"uuid":"u",)"
                R"("transport":{"type":"http","host":["a.example.org"],"path":"/h2"}},)"
                R"({"type":"urltest","tag":"quorix-probe-7","outbounds":["quorix-node-7","quorix-measurement-sentinel"]})";
        }),
    };
    for (const auto& config : variants) EXPECT_EQ(FindForbiddenRuntimeSetting(config), std::nullopt) << config;
}

struct Attack {
    const char* name;
    std::string config;
    const char* stage;
};

// What a local user who may start the helper could ask the runtime to do
// as root, each as the runtime would read it: in the application's own
// spelling, in other letter cases, and written twice so that the runtime
// takes the later value.
TEST(RuntimeConfigPolicy, RefusesEverySettingBeyondTheApplicationsShape) {
    constexpr auto unknown = "config_refused_unknown_setting";
    constexpr auto value = "config_refused_value";
    constexpr auto duplicate = "config_refused_duplicate_key";
    const Attack attacks[] = {
        // Files written as root.
        {"log file", With([](Parts& p) { p.log = R"({"output":"/etc/ld.so.preload"})"; }), unknown},
        {"log file, capitalised", With([](Parts& p) { p.log = R"({"disabled":true,"Output":"/etc/ld.so.preload"})"; }), unknown},
        {"log switched on", With([](Parts& p) { p.log = R"({"disabled":false})"; }), value},
        {"log written twice", With([](Parts& p) { p.log = R"({"disabled":true,"disabled":false})"; }), duplicate},
        {"second log object", With([](Parts& p) { p.extra = R"("LOG":{"output":"/etc/cron.d/x"},)"; }), duplicate},
        {"cache file", With([](Parts& p) { p.experimental = R"({"cache_file":{"enabled":true,"path":"/root/x.db"}})"; }), unknown},
        {"cache file, other case", With([](Parts& p) { p.experimental = R"({"Cache_File":{"enabled":true,"path":"/root/x.db"}})"; }), unknown},
        {"ACME certificates", With([](Parts& p) { p.node.insert(p.node.find(R"("utls")"), R"("acme":{"domain":["x"],"data_directory":"/etc"},)"); }), unknown},
        {"geoip download", With([](Parts& p) { p.route.insert(1, R"("geoip":{"path":"/etc/passwd","download_url":"https://x"},)"); }), unknown},
        {"geosite download", With([](Parts& p) { p.route.insert(1, R"("geosite":{"path":"/etc/passwd"},)"); }), unknown},
        {"system clock", With([](Parts& p) { p.extra = R"("ntp":{"enabled":true,"server":"x","write_to_system":true},)"; }), unknown},
        // Files read as root.
        {"TLS certificate path", With([](Parts& p) { p.node.insert(p.node.find(R"("utls")"), R"("certificate_path":"/etc/shadow",)"); }), unknown},
        {"TLS key path", With([](Parts& p) { p.node.insert(p.node.find(R"("utls")"), R"("key_path":"/etc/shadow",)"); }), unknown},
        {"client certificate", With([](Parts& p) { p.node.insert(p.node.find(R"("utls")"), R"("client_certificate_path":"/etc/shadow",)"); }), unknown},
        {"ECH key", With([](Parts& p) { p.node.insert(p.node.find(R"("utls")"), R"("ech":{"enabled":true,"key_path":"/etc/shadow"},)"); }), unknown},
        {"plug-in certificate file", With([](Parts& p) { p.moreOutbounds = R"(,{"type":"shadowsocks","tag":"quorix-node-2","server":"s","server_port":8388,"method":"aes-128-gcm","password":"p","plugin":"v2ray-plugin","plugin_opts":"tls;cert=/etc/shadow"})"; }), value},
        {"plug-in option escaped", With([](Parts& p) { p.moreOutbounds = R"(,{"type":"shadowsocks","tag":"quorix-node-2","server":"s","server_port":8388,"method":"aes-128-gcm","password":"p","plugin":"v2ray-plugin","plugin_opts":"host=a\\;cert=/etc/shadow"})"; }), value},
        {"plug-in options without a plug-in", With([](Parts& p) { p.moreOutbounds = R"(,{"type":"shadowsocks","tag":"quorix-node-2","server":"s","server_port":8388,"method":"aes-128-gcm","password":"p","plugin_opts":"obfs=http"})"; }), value},
        {"SSH key", With([](Parts& p) { p.moreOutbounds = R"(,{"type":"ssh","tag":"quorix-node-2","server":"x","server_port":22,"private_key_path":"/root/.ssh/id_ed25519"})"; }), value},
        {"hosts file DNS server", With([](Parts& p) { p.dns = R"({"servers":[{"type":"hosts","tag":"bootstrap-dns","path":["/etc/shadow"]}]})"; }), value},
        {"local rule set", With([](Parts& p) { p.route.insert(1, R"("rule_set":[{"type":"local","tag":"x","path":"/etc/shadow"}],)"); }), unknown},
        {"local rule set, other case", With([](Parts& p) { p.route.insert(1, R"("Rule_Set":[{"Type":"local","tag":"x","path":"/etc/shadow"}],)"); }), unknown},
        // Servers opened as root.
        {"web interface", With([](Parts& p) { p.experimental = R"({"clash_api":{"external_controller":"127.0.0.1:9090","external_ui":"/"}})"; }), unknown},
        {"web interface, other case", With([](Parts& p) { p.experimental = R"({"clash_api":{"external_controller":"127.0.0.1:9090","External_UI":"/tmp/ui","external_ui_download_url":"https://x/ui.zip"}})"; }), unknown},
        {"controller on all addresses", With([](Parts& p) { p.experimental = R"({"clash_api":{"external_controller":"0.0.0.0:9090"}})"; }), "config_refused_external_controller"},
        {"controller on a LAN address", With([](Parts& p) { p.experimental = R"({"clash_api":{"external_controller":"192.168.1.5:9090"}})"; }), "config_refused_external_controller"},
        {"controller not a text", With([](Parts& p) { p.experimental = R"({"clash_api":{"external_controller":9090}})"; }), "config_refused_external_controller"},
        {"controller written twice", With([](Parts& p) { p.experimental = R"({"clash_api":{"external_controller":"127.0.0.1:9090","External_Controller":"0.0.0.0:9090"}})"; }), duplicate},
        {"controller without a secret", With([](Parts& p) { p.experimental = R"({"clash_api":{"external_controller":"127.0.0.1:9090"}})"; }), "config_refused_external_controller"},
        {"controller with an empty secret", With([](Parts& p) { p.experimental = R"({"clash_api":{"external_controller":"127.0.0.1:9090","secret":""}})"; }), "config_refused_external_controller"},
        {"v2ray API", With([](Parts& p) { p.experimental = R"({"v2ray_api":{"listen":"0.0.0.0:8080"}})"; }), unknown},
        {"tun listening", With([](Parts& p) { p.inbounds = std::string("[") + kTun + "]"; p.inbounds.insert(2, R"("Listen":"0.0.0.0",)"); }), unknown},
        {"loopback mixed proxy", With([](Parts& p) { p.inbounds = std::string("[") + kTun + R"(,{"type":"mixed","tag":"m","listen":"127.0.0.1","listen_port":2080}])"; }), value},
        {"loopback socks proxy", With([](Parts& p) { p.inbounds = R"([{"type":"socks","tag":"s","listen":"::1","listen_port":1080}])"; }), value},
        {"loopback http proxy", With([](Parts& p) { p.inbounds = R"([{"type":"http","tag":"h","listen":"127.0.0.1","listen_port":8080}])"; }), value},
        {"file server", With([](Parts& p) { p.inbounds = R"([{"type":"hysteria2","tag":"h","listen":"0.0.0.0","listen_port":443,"masquerade":"file:///"}])"; }), value},
        {"inbound type written twice", With([](Parts& p) { p.inbounds = std::string("[") + kTun + "]"; p.inbounds.insert(2, R"("TYPE":"mixed",)"); }), duplicate},
        {"inbounds not a list", With([](Parts& p) { p.inbounds = R"({"type":"tun"})"; }), value},
        // Values of the wrong kind or outside the application's vocabulary.
        {"port as text", With([](Parts& p) { p.node.replace(p.node.find("443"), 3, "\"443\""); }), value},
        {"port beyond 16 bits", With([](Parts& p) { p.node.replace(p.node.find("443"), 3, "70000"); }), value},
        {"port negative", With([](Parts& p) { p.node.replace(p.node.find("443"), 3, "-1"); }), value},
        {"foreign tag", With([](Parts& p) { p.node.replace(p.node.find("quorix-node-1"), 13, "evil"); }), value},
        {"node tag with a leading zero", With([](Parts& p) { p.node.replace(p.node.find("quorix-node-1"), 13, "quorix-node-01"); }), value},
        {"unknown transport", With([](Parts& p) { p.node.insert(p.node.size() - 1, R"(,"transport":{"type":"kcp"})"); }), value},
        {"path on a gRPC transport", With([](Parts& p) { p.node.insert(p.node.size() - 1, R"(,"transport":{"type":"grpc","path":"/x"})"); }), unknown},
        {"outbound type written twice", With([](Parts& p) { p.moreOutbounds = R"(,{"type":"direct","tag":"direct","Type":"socks"})"; }), duplicate},
        {"direct outbound with options", With([](Parts& p) { p.moreOutbounds = R"(,{"type":"direct","tag":"direct","bind_interface":"eth0"})"; }), unknown},
        {"test address as a file", With([](Parts& p) { p.moreOutbounds = R"(,{"type":"urltest","tag":"quorix-probe-1","outbounds":["quorix-node-1"],"url":"file:///etc/shadow"})"; }), value},
        {"DNS through another outbound", With([](Parts& p) { p.dns.replace(p.dns.find("\"quorix-route\""), 14, "\"direct\""); }), value},
        {"rule without a condition", With([](Parts& p) { p.route.replace(p.route.find(R"(["example.ru"])"), 14, "[]"); }), value},
        {"rule with an empty suffix", With([](Parts& p) { p.route.replace(p.route.find(R"(["example.ru"])"), 14, R"([""])"); }), value},
        {"DNS rule without its port", With([](Parts& p) { p.route.replace(p.route.find(R"("port":53,)"), 10, ""); }), value},
        {"tunnel routed past the selector", With([](Parts& p) { p.route.replace(p.route.find(R"("final":"quorix-route")"), 22, R"("final":"direct")"); }), value},
        {"rule of another action", With([](Parts& p) { p.route.replace(p.route.find(R"("action":"route")"), 16, R"("action":"sniff")"); }), value},
        // Not a document at all.
        {"not JSON", "{\"log\":", "config_refused_not_json"},
        {"trailing text", Parts().text() + "x", "config_refused_not_json"},
        {"comment", "/**/" + Parts().text(), "config_refused_not_json"},
        {"not an object", "[1,2]", "config_refused_not_json"},
        {"empty", "", "config_refused_not_json"},
    };
    for (const auto& attack : attacks) {
        const auto refused = FindForbiddenRuntimeSetting(attack.config);
        ASSERT_TRUE(refused.has_value()) << attack.name << ": " << attack.config;
        EXPECT_EQ(*refused, attack.stage) << attack.name;
    }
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
TEST(RuntimeConfigPolicy, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    constexpr std::size_t kDepth = 1'000'000;
    const std::string nested = std::string(kDepth, '[') + R"("secret")" + std::string(kDepth, ']');
    EXPECT_EQ(FindForbiddenRuntimeSetting(R"({"log":{"disabled":true},"x":)" + nested + "}"), "config_refused_nesting");
    EXPECT_EQ(FindForbiddenRuntimeSetting(nested), "config_refused_nesting");
    std::string objects;
    for (std::size_t i = 0; i < kDepth / 8; ++i) objects += R"({"a":)";
    EXPECT_EQ(FindForbiddenRuntimeSetting(objects), "config_refused_nesting");
}

}  // namespace
}  // namespace quorix::vpn
