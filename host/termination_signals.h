// Lets SIGTERM / SIGINT end the UI like closing its window: the event loop
// quits and everything is torn down in order, instead of dying mid-way.
#pragma once

namespace quorix::host {

// Installs the handlers; call once, after the application object exists.
void QuitOnTerminationSignals();

}  // namespace quorix::host
