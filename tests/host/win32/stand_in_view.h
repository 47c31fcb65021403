// A stand-in for the UI toolkit's view in the window tests: a plain child
// window, a real messenger whose deliveries run on the UI thread's message
// loop (as the engine's do), a plug-in registrar, and a "first frame" that
// is ready one turn of the message loop after it is asked for. The
// application's end of the messenger is open to the test.
#pragma once

#include "host/win32/view_controller.h"

#include "toolkit/binary_messenger.h"
#include "toolkit/task_runner.h"

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace quorix::host::win32::test {

// Runs posted tasks from the thread's message loop, through a message-only
// window. UI thread only.
class MessageLoopTaskRunner final : public toolkit::TaskRunner {
public:
    MessageLoopTaskRunner();
    ~MessageLoopTaskRunner() override;
    MessageLoopTaskRunner(const MessageLoopTaskRunner&) = delete;
    MessageLoopTaskRunner& operator=(const MessageLoopTaskRunner&) = delete;

    void post(std::function<void()> task) override;

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void runQueued();

    HWND _window = nullptr;
    std::deque<std::function<void()>> _tasks;
    bool _wakePosted = false;
};

class StandInView final : public ViewController {
public:
    using TopLevelHook = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

    // Like the engine, fails when the data folder it would load the
    // application from does not exist.
    static std::unique_ptr<StandInView> Create(int width, int height, const StartData& startData);
    ~StandInView() override;

    bool valid() const override { return _view != nullptr; }
    toolkit::BinaryMessenger& messenger() override { return _hub.hostSide(); }
    toolkit::PluginRegistrar& registrar() override { return _registrar; }
    HWND viewWindow() const override { return _view; }
    std::optional<LRESULT> handleTopLevelMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    void setNextFrameCallback(std::function<void()> callback) override;
    void forceRedraw() override { ++redraws; }
    void reloadSystemFonts() override { ++fontReloads; }

    // The application's end of the channels.
    toolkit::BinaryMessenger& appMessenger() { return _hub.appSide(); }
    const StartData& startData() const { return _startData; }
    // Sees the main window's messages before it does.
    void setTopLevelHook(TopLevelHook hook) { _hook = std::move(hook); }

    int redraws = 0;
    // Frames never come: the callback is dropped.
    bool withholdFrames = false;
    int fontReloads = 0;
    int initialWidth = 0;
    int initialHeight = 0;

private:
    explicit StandInView(StartData startData);

    StartData _startData;
    MessageLoopTaskRunner _runner;
    toolkit::MessengerHub _hub{_runner};
    toolkit::PluginRegistrar _registrar{_hub.hostSide()};
    HWND _view = nullptr;
    TopLevelHook _hook;
};

}  // namespace quorix::host::win32::test
