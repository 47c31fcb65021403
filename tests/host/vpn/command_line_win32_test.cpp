// The helper's command line as Windows itself splits it: what
// QuoteCommandLineArgument writes, CommandLineToArgvW gives back unchanged,
// and the entry point hands the arguments on as UTF-8.
#include "host/command_line.h"
#include "host/vpn/command_line.h"
#include "host/vpn/os/win32/unique_handle.h"
#include "host/win32_command_line.h"

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

namespace quorix::vpn {
namespace {

TEST(QuoteCommandLineArgumentWin32, RoundTripsNastyArgumentsThroughCommandLineToArgvW) {
    const std::vector<std::string> arguments = {
        "",
        "plain",
        "two words",
        "\ttab and\nnewline",
        R"(\\.\pipe\quorix-vpn-00112233445566778899aabbccddeeff)",
        R"(C:\Program Files\Quorix Vezuzi Vizidu\)",
        R"(C:\trailing\\)",
        R"(\)",
        R"(\\)",
        R"(")",
        R"("")",
        R"(say "hi")",
        R"(a\"b)",
        R"(a\\"b)",
        R"(a\\\"b)",
        R"(\"leading)",
        R"(ends with quote")",
        R"(ends with backslash quote\")",
        "^&|<>%PATH%!",
        "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xf0\x9f\x94\x92",  // Cyrillic and an emoji
    };
    // The program path first (CommandLineToArgvW has its own rules for it),
    // then every argument quoted, as the helper and runtime launches do.
    std::string commandLine = QuoteCommandLineArgument(R"(C:\Program Files\Quorix\QuorixVezuziVizidu.exe)");
    for (const auto& argument : arguments) {
        commandLine += ' ';
        commandLine += QuoteCommandLineArgument(argument);
    }

    int count = 0;
    LPWSTR* split = ::CommandLineToArgvW(os::win32::Utf8ToWide(commandLine).c_str(), &count);
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1) << commandLine;
    EXPECT_EQ(std::wstring(split[0]), LR"(C:\Program Files\Quorix\QuorixVezuziVizidu.exe)");
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        EXPECT_EQ(std::wstring(split[i + 1]), os::win32::Utf8ToWide(arguments[i])) << "argument " << i << ": " << arguments[i];
    }
    ::LocalFree(split);

    // The entry point's own split agrees and returns the same UTF-8 texts.
    EXPECT_EQ(host::SplitWindowsCommandLine(os::win32::Utf8ToWide(commandLine)), arguments);
}

TEST(WindowsCommandLine, SplitsToUtf8ArgumentsAfterTheProgram) {
    struct Case {
        std::wstring commandLine;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {L"prog.exe", {}},
        {L"\"C:\\Program Files\\prog.exe\"  --vpn-helper  \"\\\\.\\pipe\\quorix-vpn-ab\" 4242",
         {"--vpn-helper", R"(\\.\pipe\quorix-vpn-ab)", "4242"}},
        {L"prog.exe quorix://verified?code=\u0416", {"quorix://verified?code=\xd0\x96"}},
        // A lone surrogate is not valid UTF-16: that argument becomes empty,
        // and still counts.
        {std::wstring(L"prog.exe a ") + wchar_t(0xD800) + L" b", {"a", "", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(host::SplitWindowsCommandLine(c.commandLine), c.arguments);
}

TEST(WindowsCommandLine, ChoosesHelperModeOnlyFromAWellFormedCommandLine) {
    const auto helper = host::ParseEntryCommand(
        host::SplitWindowsCommandLine(L"prog.exe --vpn-helper \"\\\\.\\pipe\\quorix-vpn-ab\" 4242"));
    EXPECT_EQ(helper.mode, host::EntryMode::vpnHelper);
    EXPECT_EQ(helper.pipeName, R"(\\.\pipe\quorix-vpn-ab)");
    EXPECT_EQ(helper.uiProcessId, 4242u);
    EXPECT_EQ(host::ParseEntryCommand(host::SplitWindowsCommandLine(L"prog.exe --vpn-helper p \"12 \"")).mode,
              host::EntryMode::invalidHelper);
    EXPECT_EQ(host::ParseEntryCommand(host::SplitWindowsCommandLine(L"prog.exe \"--vpn-helper p 1\"")).mode,
              host::EntryMode::ui);
}

}  // namespace
}  // namespace quorix::vpn
