// Elevation on Windows: ShellExecuteExW with the "runas" verb. The system
// shows its elevation prompt; a refusal comes back as ERROR_CANCELLED.
#include "../elevation.h"
#include "process_impl.h"

#include <objbase.h>
#include <shellapi.h>

namespace quorix::vpn::os {

// The shell may use COM for the launch; the worker thread initialises it
// for itself (apartment-threaded) and undoes that when it ends.
ElevationThreadScope::ElevationThreadScope()
    : _result(static_cast<std::uint32_t>(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

ElevationThreadScope::~ElevationThreadScope() {
    if (SUCCEEDED(static_cast<HRESULT>(_result))) ::CoUninitialize();
}

ElevatedLaunch LaunchElevated(const ElevatedLaunchRequest& request, const ElevationOptions&) {
    ElevatedLaunch launch;
    bool valid = true;
    const std::wstring parameters = win32::Utf8ToWide(request.parameters, &valid);
    if (!valid) {
        launch.error = ERROR_NO_UNICODE_TRANSLATION;
        return launch;
    }
    const std::wstring file = request.executable.wstring();
    const std::wstring directory = request.directory.wstring();

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.hwnd = nullptr;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
    info.nShow = SW_HIDE;
    if (!::ShellExecuteExW(&info)) {
        launch.error = LastError();
        launch.declined = launch.error == ERROR_CANCELLED;
        return launch;
    }
    if (info.hProcess == nullptr) {
        // An executable always yields its process; without one the session
        // could neither notice the helper's end nor wait for it.
        launch.error = ERROR_INVALID_HANDLE;
        return launch;
    }
    auto impl = std::make_unique<Process::Impl>();
    impl->process.reset(info.hProcess);
    impl->id = ::GetProcessId(info.hProcess);
    impl->child = true;
    launch.process = std::make_unique<Process>(std::move(impl));
    return launch;
}

// The refusal is reported by the launch itself (ERROR_CANCELLED), never
// through an exit code.
bool IsDeclinedElevationExitCode(std::uint32_t) { return false; }

// ShellExecuteExW returns only once the prompt has been answered.
bool IsAwaitingAuthentication(const ElevatedLaunch&) { return false; }

}  // namespace quorix::vpn::os
