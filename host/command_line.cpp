#include "command_line.h"

#include "launch_at_startup.h"

#include <limits>

namespace quorix::host {
namespace {

constexpr std::string_view kHelperFlag = "--vpn-helper";
constexpr std::string_view kVerifiedLink = "quorix://verified";

// Decimal digits only, the whole text, no zero, fits a process id. Signs,
// blanks and overflow are refused rather than wrapped into some other pid.
bool ParseProcessId(std::string_view text, std::uint32_t& out) {
    if (text.empty()) return false;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return false;
    }
    if (value == 0) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

}  // namespace

bool IsVerifiedLink(std::string_view argument) {
    if (argument == kVerifiedLink) return true;
    return argument.size() > kVerifiedLink.size() && argument.starts_with(kVerifiedLink) &&
           argument[kVerifiedLink.size()] == '?';
}

EntryCommand ParseEntryCommand(const std::vector<std::string>& arguments) {
    EntryCommand command;
    // The elevated start names this program and "--vpn-helper", and that is
    // all an administrator's rule can match: whatever follows must never
    // reach a window running with those rights (the toolkit reads its own
    // options, plug-in paths among them, from the command line).
    if (!arguments.empty() && arguments[0] == kHelperFlag) {
        command.mode = EntryMode::invalidHelper;
        if (arguments.size() == 3 && ParseProcessId(arguments[2], command.uiProcessId)) {
            command.pipeName = arguments[1];
            command.mode = EntryMode::vpnHelper;
        }
        return command;
    }
    if (arguments.size() == 1 && IsVerifiedLink(arguments[0])) command.initialLink = arguments[0];
    // Exactly what the autostart entry writes, nothing that merely looks like it.
    if (arguments.size() == 1 && arguments[0] == kStartHiddenArgument) command.startHidden = true;
    return command;
}

}  // namespace quorix::host
