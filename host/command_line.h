// How the program reads its command line: UI mode (optionally with a
// verified e-mail link handed over at start) or the elevated VPN helper.
// Qt-free so the Windows build shares it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorix::host {

enum class EntryMode {
    ui,             // normal start: window, tray, application
    vpnHelper,      // "--vpn-helper PIPE PID" with a valid process id
    invalidHelper,  // "--vpn-helper" with any other arguments, or a malformed process id: exit 1
};

struct EntryCommand {
    EntryMode mode = EntryMode::ui;
    std::string initialLink;  // UI mode: the verified link, empty when none
    bool startHidden = false;  // UI mode: started with the session ("--minimized" alone)
    std::string pipeName;     // helper mode
    std::uint32_t uiProcessId = 0;  // helper mode
};

// True for "quorix://verified" and anything beginning "quorix://verified?"
// (exact, case-sensitive).
bool IsVerifiedLink(std::string_view argument);

// `arguments` are the entries after the program path.
EntryCommand ParseEntryCommand(const std::vector<std::string>& arguments);

}  // namespace quorix::host
