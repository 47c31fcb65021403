// What `check` accepts and what it rejects, with the message the helper sees.

#include "control_routes.h"
#include "go_duration.h"
#include "stub_config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using quorix::runtime_stub::ConfigError;
using quorix::runtime_stub::parseGoDuration;
using quorix::runtime_stub::parseStubConfig;

// A complete, valid vless outbound. Cases that need a working member build on it, so only the part
// added around it can be the reason for a rejection.
const std::string kNode =
    R"({"type":"vless","tag":"quorix-node-1","server":"127.0.0.1","server_port":4001,"uuid":"u"})";

// Builds a document by plain text joining. `outbounds` holds comma-separated objects without the
// brackets, and `rest` must bring its own leading comma because it follows the closing bracket:
// "A" with `,"route":{}` gives `{"outbounds":[A],"route":{}}`.
std::string withOutbounds(const std::string& outbounds, const std::string& rest = "") {
    return R"({"outbounds":[)" + outbounds + "]" + rest + "}";
}

// `messagePart` is looked for anywhere in the message, so a case pins the field path or the
// offending name and leaves the rest of the wording free.
struct RejectedCase {
    const char* name;
    std::string document;
    const char* messagePart;
};

// Each document should fail for one reason only, since the check looks at a single message. A new
// case should therefore be valid apart from the fault it names.
TEST(RuntimeStubConfig, RejectsFaultyDocumentsWithDecodeMessage) {
    const RejectedCase cases[] = {
        {"not json", "{", "json"},
        {"list", "[]", "not an object"},
        {"unknown top-level key", R"({"outbound":[]})", "unknown field \"outbound\""},
        {"outbound without tag", withOutbounds(R"({"type":"direct"})"), "outbounds[0].tag"},
        {"unknown type", withOutbounds(R"({"type":"socks5","tag":"x"})"), "unknown outbound type: socks5"},
        {"duplicate tag", withOutbounds(kNode + "," + kNode), "duplicate outbound tag: quorix-node-1"},
        {"port zero",
         withOutbounds(R"({"type":"trojan","tag":"t","server":"h","server_port":0,"password":"p"})"),
         "server_port"},
        {"port as text",
         withOutbounds(R"({"type":"trojan","tag":"t","server":"h","server_port":"443","password":"p"})"),
         "server_port"},
        {"shadowsocks without method",
         withOutbounds(R"({"type":"shadowsocks","tag":"s","server":"h","server_port":1,"password":"p"})"),
         "outbounds[0].method"},
        {"vless without uuid", withOutbounds(R"({"type":"vless","tag":"v","server":"h","server_port":1})"),
         "outbounds[0].uuid"},
        {"selector default not a member",
         withOutbounds(kNode + R"(,{"type":"selector","tag":"s","outbounds":["quorix-node-1"],"default":"x"})"),
         "default outbound not found: x"},
        {"group member missing",
         withOutbounds(R"({"type":"urltest","tag":"g","outbounds":["quorix-node-9"]})"),
         "dependency outbound not found: quorix-node-9"},
        {"empty group", withOutbounds(R"({"type":"urltest","tag":"g","outbounds":[]})"), "outbounds: missing"},
        {"bad interval",
         withOutbounds(kNode + R"(,{"type":"urltest","tag":"g","outbounds":["quorix-node-1"],"interval":"3 min"})"),
         "interval"},
        {"route final unknown", withOutbounds(kNode, R"(,"route":{"final":"quorix-route"})"),
         "outbound not found: quorix-route"},
        {"dns detour unknown",
         withOutbounds(kNode, R"(,"dns":{"servers":[{"type":"https","tag":"d","detour":"nope"}]})"),
         "outbound not found: nope"},
        {"controller without port",
         withOutbounds(kNode, R"(,"experimental":{"clash_api":{"external_controller":"127.0.0.1"}})"),
         "external_controller"},
    };
    // ADD_FAILURE and the EXPECT macros do not leave the function, so one wrong case does not hide
    // the ones after it; the trace adds the case name to each failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parseStubConfig(c.document);
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& error) {
            // Only ConfigError is handled here. An exception of another type would leave the loop
            // and the remaining cases would not run.
            const std::string message = error.what();
            // rfind with position 0 can match only at the very start, so this is a prefix check:
            // it yields 0 for a message that begins with the text and npos otherwise.
            EXPECT_EQ(message.rfind("decode config: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
        }
    }
}

TEST(RuntimeStubConfig, ReadsGroupsAndControlApi) {
    // Neither the selector's `default` nor a secret-less API is used here: `default` is left out
    // on purpose for the first-member rule, while host, port and secret are all given.
    const auto config = parseStubConfig(withOutbounds(
        kNode +
            R"(,{"type":"urltest","tag":"quorix-auto","outbounds":["quorix-node-1"],"interval":"30s","tolerance":7})"
            R"(,{"type":"selector","tag":"quorix-route","outbounds":["quorix-auto","quorix-node-1"]})",
        R"(,"inbounds":[{"type":"tun","tag":"quorix-tun"}],)"
        R"("experimental":{"clash_api":{"external_controller":"[::1]:9090","secret":"s"}})"));
    // This one is an ASSERT because the lines below index up to 2. The order is that of the
    // document: node, urltest group, selector.
    ASSERT_EQ(config.outbounds.size(), 3u);
    EXPECT_EQ(config.outbounds[0].serverPort, 4001);
    EXPECT_EQ(config.outbounds[1].interval, std::chrono::seconds(30));
    EXPECT_EQ(config.outbounds[1].toleranceMs, 7);
    EXPECT_EQ(config.outbounds[2].defaultMember, "quorix-auto");  // first member when not given
    EXPECT_TRUE(config.controlApi.enabled);
    // The brackets only separate an IPv6 address from its port, so "[::1]:9090" must come apart as
    // host "::1" and port 9090.
    EXPECT_EQ(config.controlApi.host, "::1");
    EXPECT_EQ(config.controlApi.port, 9090);
    EXPECT_EQ(config.controlApi.secret, "s");
}

TEST(RuntimeStubConfig, EmptyClashApiBlockMeansNoControlApi) {
    // The block is present but has no `external_controller`. That has to be accepted, because
    // stubDocument writes exactly this shape when no API port is asked for.
    const auto config = parseStubConfig(withOutbounds(kNode, R"(,"experimental":{"clash_api":{}})"));
    EXPECT_FALSE(config.controlApi.enabled);
}

TEST(RuntimeStubDuration, ParsesRuntimeDurations) {
    using std::chrono::milliseconds;
    // Units add up: "1h30m" is 3,600,000 + 1,800,000 = 5,400,000 ms. A bare "0" is valid, but
    // another number without a unit, such as "3", is not.
    const std::pair<const char*, std::optional<milliseconds>> cases[] = {
        {"3m", milliseconds(180'000)}, {"30m", milliseconds(1'800'000)}, {"1h30m", milliseconds(5'400'000)},
        {"500ms", milliseconds(500)},  {"1.5s", milliseconds(1'500)},    {"0", milliseconds(0)},
        {"", std::nullopt},            {"3", std::nullopt},              {"-3m", std::nullopt},
        {"3 m", std::nullopt},         {"m", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // Whole optionals are compared, so a rejected text cannot pass for a zero duration.
        EXPECT_EQ(parseGoDuration(text), expected) << text;
    }
}

}  // namespace

TEST(RuntimeStubControl, PercentDecodesRequestPaths) {
    struct Case {
        const char* path;
        std::optional<std::string> decoded;
    };
    // Escapes stand for bytes, not characters: "%D0%B3" becomes the two bytes of one UTF-8 letter.
    // Hex digits may be lower case, and "%2f" turns into a real slash.
    const Case cases[] = {
        {"/proxies/quorix-node-1", "/proxies/quorix-node-1"},
        {"/proxies/%D0%B3%D1%80%20x", "/proxies/\xD0\xB3\xD1\x80 x"},
        {"/proxies/a%2fb", "/proxies/a/b"},
        {"%41", "A"},
        {"/proxies/%4", std::nullopt},   // one digit at the end
        {"/proxies/%", std::nullopt},    // none
        {"/proxies/%G1", std::nullopt},  // not hex
        {"/proxies/%-1", std::nullopt},  // a sign is no digit
        {"/proxies/% 1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string decoded;
        const bool ok = quorix::runtime_stub::percentDecode(c.path, decoded);
        EXPECT_EQ(ok, c.decoded.has_value());
        // The output string is compared only after success; what it holds after a refusal is left
        // open.
        if (c.decoded) {
            EXPECT_EQ(decoded, *c.decoded);
        }
    }
}
