// The UI toolkit's view for the Windows main window: the engine (QML engine,
// messenger, plug-in registrar, the application library) and its Qt Quick
// view, whose native window becomes the main window's child.
#pragma once

#include "view_controller.h"

#include "toolkit/engine.h"

#include <memory>

namespace quorix::host::win32 {

class QtViewController final : public ViewController {
public:
    // Loads the application library from the data folder and runs its
    // entry point; null when either fails. Needs the Qt application object.
    static std::unique_ptr<ViewController> Create(int width, int height, const StartData& startData);
    ~QtViewController() override;

    bool valid() const override { return _engine != nullptr && _window != nullptr; }
    toolkit::BinaryMessenger& messenger() override { return _engine->hostMessenger(); }
    toolkit::PluginRegistrar& registrar() override { return _engine->registrar(); }
    HWND viewWindow() const override { return _window; }
    // Qt handles the messages of its own window; the main window's are ours.
    std::optional<LRESULT> handleTopLevelMessage(HWND, UINT, WPARAM, LPARAM) override { return std::nullopt; }
    void setNextFrameCallback(std::function<void()> callback) override;
    void forceRedraw() override;
    void reloadSystemFonts() override { _engine->reloadSystemFonts(); }

private:
    explicit QtViewController(std::unique_ptr<toolkit::Engine> engine);

    std::unique_ptr<toolkit::Engine> _engine;
    HWND _window = nullptr;
};

}  // namespace quorix::host::win32
