// Private to the Windows layer: the security descriptor that lets only the
// signed-in user open the control pipe.
#pragma once

#include "unique_handle.h"

#include <string>

namespace quorix::vpn::os::win32 {

// The text form of the process user's SID ("S-1-5-21-..."); empty on failure.
std::wstring CurrentUserSidText(ErrorCode& error);

// "D:P(A;;GA;;;<user SID>)": a protected DACL with one entry granting the
// process's own user everything and nobody else anything. Null on failure.
LocalMemory<void> CreateOwnerOnlySecurityDescriptor(ErrorCode& error);

}  // namespace quorix::vpn::os::win32
