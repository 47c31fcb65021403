// The Windows program as shipped: the entry of ui_entry_win32 with the Qt
// Quick view, the two plug-ins and Qt's event loop.
#pragma once

#include "host/vpn/helper.h"

#include <functional>
#include <memory>

namespace quorix::host::win32 {

// Runs once the Qt application object exists, before the window is made;
// what it returns lives until the message loop has ended and goes before
// the application object. The test build hangs its inspector here.
using QtProgramAddOn = std::function<std::shared_ptr<void>()>;

// The whole program for this process's command line; the exit code. The
// helper mode (the same executable started with --vpn-helper) runs with
// `helper`; the shipped program keeps the build's defaults.
int RunQtProgram(QtProgramAddOn addOn = {}, vpn::HelperOptions helper = {});

}  // namespace quorix::host::win32
