/*
 * Gives the tests a view that draws nothing: a STATIC child window, with a task runner that does
 * queued work from the thread's message loop. A view is made only if the data directory exists.
 * Its frame callback is posted to the runner and runs once messages are pumped, unless frames are
 * withheld. A hook, when set, answers the messages handed to the view.
 */
#include "stand_in_view.h"

#include <system_error>

namespace quorix::host::win32::test {
namespace {

constexpr wchar_t kTaskWindowClass[] = L"QuorixStandInTasks";
constexpr UINT kRunTasksMessage = WM_APP + 1;

void RegisterTaskWindowClass(WNDPROC procedure) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kTaskWindowClass;
    ::RegisterClassExW(&windowClass);  // already registered is fine
}

}  // namespace

MessageLoopTaskRunner::MessageLoopTaskRunner() {
    RegisterTaskWindowClass(&WindowProcedure);
    _window = ::CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
    ::SetWindowLongPtrW(_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MessageLoopTaskRunner::~MessageLoopTaskRunner() {
    if (_window != nullptr) ::DestroyWindow(_window);
}

void MessageLoopTaskRunner::post(std::function<void()> task) {
    _tasks.push_back(std::move(task));
    // One wake message covers all tasks queued before it is handled. If posting fails the flag
    // stays false, and the next post tries again.
    if (!_wakePosted) _wakePosted = ::PostMessageW(_window, kRunTasksMessage, 0, 0) != FALSE;
}

void MessageLoopTaskRunner::runQueued() {
    // Cleared before the tasks run, so that a task which posts another one also posts a new wake
    // message.
    _wakePosted = false;
    // Only what is queued now: what these tasks post runs on a later turn.
    auto tasks = std::move(_tasks);
    _tasks.clear();
    for (auto& task : tasks) task();
}

LRESULT CALLBACK MessageLoopTaskRunner::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunTasksMessage) {
        if (auto* self = reinterpret_cast<MessageLoopTaskRunner*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) {
            self->runQueued();
        }
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

StandInView::StandInView(StartData startData) : _startData(std::move(startData)) {}

std::unique_ptr<StandInView> StandInView::Create(int width, int height, const StartData& startData) {
    std::error_code error;
    // With the error code, a missing or unreadable path gives false instead of an exception, and
    // the caller gets no view.
    if (!std::filesystem::is_directory(startData.dataDirectory, error)) return nullptr;
    std::unique_ptr<StandInView> view(new StandInView(startData));
    view->initialWidth = width;
    view->initialHeight = height;
    // Born as a child of the message-only parent; the main window adopts it.
    view->_view = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height, HWND_MESSAGE,
                                    nullptr, ::GetModuleHandleW(nullptr), nullptr);
    return view;
}

StandInView::~StandInView() {
    if (_view != nullptr) ::DestroyWindow(_view);
}

std::optional<LRESULT> StandInView::handleTopLevelMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (_hook) return _hook(window, message, wparam, lparam);
    return std::nullopt;
}

void StandInView::setNextFrameCallback(std::function<void()> callback) {
    // The callback is dropped, not kept: clearing the flag later does not bring it back.
    if (withholdFrames) return;
    _runner.post(std::move(callback));
}

}  // namespace quorix::host::win32::test
