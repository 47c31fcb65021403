/*
 * Starts the helper only when the arguments parse as helper mode; for any other mode it returns
 * kInvalidArguments, which is 1.
 */
#include "helper_entry.h"

#include "host/command_line.h"

namespace quorix::vpn {

int RunHelperFromArguments(const std::vector<std::string>& arguments, const HelperOptions& options) {
    const auto command = host::ParseEntryCommand(arguments);
    if (command.mode != host::EntryMode::vpnHelper) return helper_exit::kInvalidArguments;
    return RunVpnHelper(command.pipeName, command.uiProcessId, options);
}

}  // namespace quorix::vpn
