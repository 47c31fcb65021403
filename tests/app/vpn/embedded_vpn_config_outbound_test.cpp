// Share links to runtime outbounds: every supported form and every way a
// link can be malformed, with the exact outbound text or message.
#include "embedded_vpn_config_outbound.h"
#include "embedded_vpn_config_test_links.h"

#include <gtest/gtest.h>

namespace {

using namespace embedded_vpn_config;
using namespace embedded_vpn_config_test;

class SupportedLink : public testing::TestWithParam<LinkCase> {};

TEST_P(SupportedLink, BecomesExactlyItsOutbound) {
    const LinkCase& c = GetParam();
    EXPECT_EQ(_parseOutbound(c.link, "t").dump(), c.outbound) << c.link;
}

INSTANTIATE_TEST_SUITE_P(Links, SupportedLink, testing::ValuesIn(supportedLinks()),
                         [](const auto& testInfo) { return testInfo.param.name; });

class MalformedLink : public testing::TestWithParam<MalformedLinkCase> {};

TEST_P(MalformedLink, FailsWithItsMessage) {
    const MalformedLinkCase& c = GetParam();
    try {
        const auto outbound = _parseOutbound(c.link, "t");
        FAIL() << c.link << " was accepted as " << outbound.dump();
    } catch (const EmbeddedVpnConfigException& e) {
        EXPECT_EQ(e.message().toStdString(), c.message) << c.link;
        EXPECT_STREQ(e.what(), c.message.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Links, MalformedLink, testing::ValuesIn(malformedLinks()),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST(ParseOutbound, KeepsTheCallersTagUnchanged) {
    EXPECT_EQ(_parseOutbound("trojan://p@h.example:1", "My Tag ").at("tag"), "My Tag ");
    EXPECT_EQ(_parseOutbound(vmessLink(R"({"add":"h","port":"1","id":"u"})"), "quorix-node-7").at("tag"), "quorix-node-7");
}

struct Base64Case {
    std::string name;
    std::string input;
    std::string decoded;
};

class ValidBase64 : public testing::TestWithParam<Base64Case> {};

TEST_P(ValidBase64, Decodes) {
    EXPECT_EQ(_decodeBase64(GetParam().input), GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Base64, ValidBase64,
    testing::Values(Base64Case{"empty", "", ""}, Base64Case{"padded_one", "aGVsbG8=", "hello"},
                    Base64Case{"unpadded_one", "aGVsbG8", "hello"}, Base64Case{"padded_two", "aGVsbA==", "hell"},
                    Base64Case{"unpadded_two", "aGVsbA", "hell"}, Base64Case{"no_padding_needed", "YWJj", "abc"},
                    Base64Case{"escaped_padding", "aGVsbA%3D%3D", "hell"},
                    Base64Case{"escaped_letters", "%61GVsbA", "hell"},
                    Base64Case{"url_safe", "Pj4-Pz8_", ">>>???"}, Base64Case{"standard", "Pj4+Pz8/", ">>>???"},
                    Base64Case{"utf8_text", "0J_RgNC-0YTQuNC70Yw", "Профиль"}),
    [](const auto& testInfo) { return testInfo.param.name; });

class InvalidBase64 : public testing::TestWithParam<std::string> {};

TEST_P(InvalidBase64, IsAnIncompleteProfile) {
    try {
        const std::string decoded = _decodeBase64(GetParam());
        FAIL() << GetParam() << " decoded to " << decoded;
    } catch (const EmbeddedVpnConfigException& e) {
        EXPECT_EQ(e.message().toStdString(), incompleteMessage);
    }
}

INSTANTIATE_TEST_SUITE_P(Base64, InvalidBase64,
                         testing::Values("aGVsbG8==",   // too much padding for the length
                                         "aGVsbA=",     // padded length not a multiple of four
                                         "aGVsbA===",   // three padding characters
                                         "aGV=sbA=",    // padding inside
                                         "YWJj====",    // padding after a full group
                                         "aGVsb",       // length that no padding can fix
                                         "aGVs bG8",    // white space
                                         "aGVs\nbG8",   // line break
                                         "aGVs*bG8",    // outside both alphabets
                                         "%zzVsbA",     // malformed escape
                                         "aGVsbA%3",    // truncated escape
                                         "%2DGVsbA",    // an escape must name a standard character
                                         "_w",          // 0xFF: not UTF-8
                                         "wIA",         // overlong encoding of U+0000
                                         "7aCA"));      // UTF-16 surrogate

}  // namespace
