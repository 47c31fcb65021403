// Limits for processes that hold the runtime configuration (node
// credentials, the control secret).
#pragma once

namespace quorix::vpn::os {

// No core dump of this process or of the programs it starts (they inherit
// the limit), and on Linux no debugger attach or /proc/PID/mem reads by the
// same user. Best effort: a failure leaves the process as it was.
void DisableCoreDumps();

}  // namespace quorix::vpn::os
