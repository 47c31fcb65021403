/*
 * Runs one table of command lines through ParseEntryCommand and compares the mode, start link and
 * hidden flag of each result with what its row expects. The rows fix matching as exact and
 * case-sensitive: a near miss of a link or of the minimized flag opens a plain window, while a
 * first argument of --vpn-helper with a bad remainder gives invalidHelper. Pipe name and process
 * id are compared only where the row expects vpnHelper, so the pid in other rows is not checked.
 */
#include "host/command_line.h"

#include <gtest/gtest.h>

using namespace quorix::host;

namespace {

struct Case {
    std::vector<std::string> arguments;
    EntryMode mode;
    std::string link;
    std::uint32_t pid;
    // The default lets a row stop after pid and still expect a start that is not hidden.
    bool hidden = false;
};

TEST(ParseEntryCommand, ChoosesTheMode) {
    const std::string link = "quorix://verified?status=email_verified&code=abc";
    // Process ids run from 1 to 4294967295, the largest 32-bit value; 4294967296 must be refused,
    // not wrapped round to 0.
    const Case cases[] = {
        {{}, EntryMode::ui, "", 0},
        {{"quorix://verified"}, EntryMode::ui, "quorix://verified", 0},
        {{link}, EntryMode::ui, link, 0},
        {{"QUORIX://VERIFIED?x=1"}, EntryMode::ui, "", 0},        // case matters
        {{"quorix://verifiedx"}, EntryMode::ui, "", 0},           // not followed by '?'
        {{"quorix://verified/"}, EntryMode::ui, "", 0},
        {{link, "extra"}, EntryMode::ui, "", 0},                  // two arguments: no link
        {{"--vpn-helper", "quorix-vpn-ab", "4242"}, EntryMode::vpnHelper, "", 4242},
        {{"--vpn-helper", "p", "4294967295"}, EntryMode::vpnHelper, "", 4294967295u},
        {{"--vpn-helper", "p", "0"}, EntryMode::invalidHelper, "", 0},
        {{"--vpn-helper", "p", ""}, EntryMode::invalidHelper, "", 0},
        {{"--vpn-helper", "p", "12ab"}, EntryMode::invalidHelper, "", 0},
        {{"--vpn-helper", "p", "+12"}, EntryMode::invalidHelper, "", 0},
        {{"--vpn-helper", "p", "4294967296"}, EntryMode::invalidHelper, "", 0},
        // Elevated with a wrong count: never a window with those rights.
        {{"--vpn-helper"}, EntryMode::invalidHelper, "", 0},
        {{"--vpn-helper", "p"}, EntryMode::invalidHelper, "", 0},
        {{"--vpn-helper", "p", "1", "2"}, EntryMode::invalidHelper, "", 0},
        {{"--vpn-helper", "-platformpluginpath", "/home/u/p", "-platform", "x"}, EntryMode::invalidHelper, "", 0},
        {{"--vpn-helper", "p", "1", "-platform", "x"}, EntryMode::invalidHelper, "", 0},
        {{"-platform", "x", "--vpn-helper"}, EntryMode::ui, "", 0},
        {{"--VPN-HELPER", "p", "1"}, EntryMode::ui, "", 0},
        // Started with the session: exactly the autostart entry's argument.
        {{"--minimized"}, EntryMode::ui, "", 0, true},
        {{"--minimized", "extra"}, EntryMode::ui, "", 0, false},
        {{"--MINIMIZED"}, EntryMode::ui, "", 0, false},
        {{"--minimized="}, EntryMode::ui, "", 0, false},
        {{"--vpn-helper", "--minimized", "1"}, EntryMode::vpnHelper, "", 1, false},
    };
    for (const auto& c : cases) {
        const auto command = ParseEntryCommand(c.arguments);
        // Rows have no names, so the printed arguments identify the one that failed.
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(command.mode, c.mode);
        EXPECT_EQ(command.initialLink, c.link);
        EXPECT_EQ(command.startHidden, c.hidden);
        if (c.mode == EntryMode::vpnHelper) {
            EXPECT_EQ(command.uiProcessId, c.pid);
            // Indexing is in range because each vpnHelper row has three arguments. The pipe name
            // goes by position: in the last row it is "--minimized", which must not hide anything.
            EXPECT_EQ(command.pipeName, c.arguments[1]);
        }
    }
}

}  // namespace
