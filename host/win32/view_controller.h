// What the main window needs from the UI toolkit's view: the engine's
// messenger and plug-in registrar, the view's own window (made a child of
// the main window), a first look at every top-level message, a callback
// after the next frame, a redraw and a reload of the system fonts. The
// window code knows nothing more of the toolkit, so it runs with a plain
// child window in the tests and with the Qt Quick view in the program.
#pragma once

#include "toolkit/binary_messenger.h"
#include "toolkit/plugin_registrar.h"

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorix::host::win32 {

// What the program hands the engine: the `data` folder beside the
// executable (asset folder, ICU data, the application library `app`) and
// the entrypoint arguments in UTF-8.
struct StartData {
    std::filesystem::path dataDirectory;
    std::vector<std::string> entrypointArguments;
};

class ViewController {
public:
    virtual ~ViewController() = default;

    // False when the engine or its view could not be made; the main window
    // then fails to open.
    virtual bool valid() const = 0;
    // The host's end of the channels between the program and the application.
    virtual toolkit::BinaryMessenger& messenger() = 0;
    virtual toolkit::PluginRegistrar& registrar() = 0;
    // The view's window, to become the main window's child content.
    virtual HWND viewWindow() const = 0;
    // Sees every message of the main window first; a value means the view
    // handled it and that is the window procedure's result.
    virtual std::optional<LRESULT> handleTopLevelMessage(HWND window, UINT message, WPARAM wparam,
                                                          LPARAM lparam) = 0;
    // Runs `callback` once, after the next frame has been drawn.
    virtual void setNextFrameCallback(std::function<void()> callback) = 0;
    virtual void forceRedraw() = 0;
    // The system's fonts changed: draw text with the new ones.
    virtual void reloadSystemFonts() = 0;
};

// Makes the view for a client area of `width` x `height` physical pixels;
// null when the engine cannot be started.
using ViewControllerFactory =
    std::function<std::unique_ptr<ViewController>(int width, int height, const StartData& startData)>;

// Registers one plug-in with the engine's registrar.
using PluginRegistration = std::function<void(toolkit::PluginRegistrar& registrar)>;

}  // namespace quorix::host::win32
