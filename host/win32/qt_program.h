// The Windows program as shipped: the entry of ui_entry_win32 with the Qt
// Quick view, the two plug-ins and Qt's event loop.
#pragma once

namespace quorix::host::win32 {

// The whole program for this process's command line; the exit code.
int RunQtProgram();

}  // namespace quorix::host::win32
