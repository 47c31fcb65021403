// The test build of the Windows program only (QUORIX_TEST_INSPECTOR, the
// e2e twin beside the shipped program): the end-to-end tests' window onto
// the running program, speaking the Linux inspector's JSON lines over TCP on
// 127.0.0.1, because the driver runs on the Linux side of Wine, which maps
// Winsock onto the host's sockets but has no way into a named pipe.
//
// QUORIX_TEST_INSPECTOR_PORT_FILE names the file the chosen port is written
// to (the listener takes any free port); QUORIX_TEST_INSPECTOR_TOKEN is the
// secret the first request must carry as "token": a loopback port is open to
// every local user, a private socket folder is not.
#pragma once

#include <memory>

namespace quorix::host::win32 {

// Starts listening when both variables are set; null otherwise, or when the
// listener or the port file fails. Needs the Qt application object.
std::shared_ptr<void> StartTestInspector();

}  // namespace quorix::host::win32
