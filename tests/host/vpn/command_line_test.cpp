#include "host/vpn/command_line.h"

#include <gtest/gtest.h>

namespace quorix::vpn {
namespace {

// What CommandLineToArgvW gives back for each quoted form is the original
// text; the expected forms below follow its rules for backslashes.
TEST(QuoteCommandLineArgument, QuotesSoThatWindowsSplitsBackTheOriginal) {
    struct Case {
        const char* text;
        const char* quoted;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"with space", R"("with space")"},
        {R"(\\.\pipe\quorix-vpn-00ff)", R"("\\.\pipe\quorix-vpn-00ff")"},
        {R"(C:\Program Files\Quorix\)", R"("C:\Program Files\Quorix\\")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(a\\"b)", R"("a\\\\\"b")"},
        {R"(trailing\\)", R"("trailing\\\\")"},
        {R"(\)", R"("\\")"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuoteCommandLineArgument(c.text), c.quoted) << c.text;
}

}  // namespace
}  // namespace quorix::vpn
