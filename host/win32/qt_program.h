// The Windows program's UI as shipped: the Qt Quick view, the two plug-ins
// and Qt's event loop, filled into the entry's parts by the window library.
#pragma once

#include "ui_entry_win32.h"

#include <functional>
#include <memory>

namespace quorix::host::win32 {

// Runs once the Qt application object exists, before the window is made;
// what it returns lives until the message loop has ended and goes before
// the application object. The test build hangs its inspector here.
using QtProgramAddOn = std::function<std::shared_ptr<void>()>;

// Sets the parts of `parts` that need Qt.
void CompleteQtProgramParts(ProgramParts& parts, QtProgramAddOn addOn = {});

}  // namespace quorix::host::win32
