// System error numbers as the VPN service records them: errno on POSIX,
// GetLastError on Windows, always as the 32-bit value the safe log prints.
#pragma once

#include <cstdint>

namespace quorix::vpn::os {

using ErrorCode = std::uint32_t;

// The calling thread's last system error.
ErrorCode LastError();

// What a blocking pipe call reports when another thread cancelled it or its
// time limit ran out (ECANCELED / ERROR_OPERATION_ABORTED).
ErrorCode CancelledError();

// What a pipe read reports when the other end closed the connection.
ErrorCode BrokenPipeError();

}  // namespace quorix::vpn::os
