// Private to the Windows layer: the security descriptor that lets only the
// signed-in user open the control pipe, and the judgement of who could have
// changed a file or folder on the way to the tunnel runtime.
#pragma once

#include "../runtime_image.h"
#include "unique_handle.h"

#include <string>

namespace quorix::vpn::os::win32 {

// The text form of the process user's SID ("S-1-5-21-..."); empty on failure.
std::wstring CurrentUserSidText(ErrorCode& error);

// "D:P(A;;GA;;;<user SID>)": a protected DACL with one entry granting the
// process's own user everything and nobody else anything. Null on failure.
LocalMemory<void> CreateOwnerOnlySecurityDescriptor(ErrorCode& error);

// Where an entry lies on the way to the runtime: what others may do to it
// without harm differs. Adding names to a folder higher up changes nothing
// we use (the names we use are held open); adding names to the runtime's own
// folder plants libraries the runtime would load.
enum class RuntimePathEntry { outerFolder, ownFolder, file };

// Whether `descriptor` (owner and DACL) keeps the entry in the
// administrator's hands: owned by Administrators, SYSTEM or TrustedInstaller,
// and no one else granted a right to change it. untrustedOwner,
// writableByOthers (a missing DACL lets everyone write), or none.
RuntimeRefusal JudgeAdministratorOnly(PSECURITY_DESCRIPTOR descriptor, RuntimePathEntry entry);

}  // namespace quorix::vpn::os::win32
