// What the Windows VPN service asks of the file system and of the control
// pipe where a link or an impersonation could let another program act with
// the helper's rights. Kept apart so that the decisions can be checked
// without a file system or a second logon that honours them.
#pragma once

#include <windows.h>

namespace quorix::vpn::os::win32 {

// Reparse points that only change how a file's own data is stored (files
// compressed by the system, deduplicated volumes) lead nowhere else. Every
// other kind (links, junctions, app execution aliases, and kinds we do not
// know) leads elsewhere and is refused on the runtime's path.
constexpr DWORD kReparseTagCompressedFile = 0x80000017;  // IO_REPARSE_TAG_WOF
constexpr DWORD kReparseTagDeduplicated = 0x80000013;    // IO_REPARSE_TAG_DEDUP

constexpr bool LeadsElsewhere(DWORD fileAttributes, DWORD reparseTag) {
    if ((fileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    return reparseTag != kReparseTagCompressedFile && reparseTag != kReparseTagDeduplicated;
}

// How the UI opens the helper's pipe: the server may learn who we are but
// never act as us (by default a pipe server may impersonate its client fully).
constexpr DWORD kControlPipeClientFlags = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

}  // namespace quorix::vpn::os::win32
