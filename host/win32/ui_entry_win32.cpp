#include "ui_entry_win32.h"

#include "wide_text.h"

#include "host/command_line.h"
#include "host/vpn/os/paths.h"
#include "host/win32_command_line.h"

#include <objbase.h>

#include <cstdio>

namespace quorix::host::win32 {
namespace {

// Owns the single-instance mutex handle (never its ownership: it is
// created not owned and only its existence counts).
class SingleInstanceMutex {
public:
    SingleInstanceMutex() : _handle(::CreateMutexW(nullptr, FALSE, kSingleInstanceMutexName)) {
        _primary = _handle != nullptr && ::GetLastError() != ERROR_ALREADY_EXISTS;
    }
    ~SingleInstanceMutex() {
        if (_handle != nullptr) ::CloseHandle(_handle);
    }
    SingleInstanceMutex(const SingleInstanceMutex&) = delete;
    SingleInstanceMutex& operator=(const SingleInstanceMutex&) = delete;

    // Created here and did not exist before. When creating it failed this
    // is no primary either: a second window is worse than none.
    bool primary() const { return _primary; }

private:
    HANDLE _handle;
    bool _primary = false;
};

class ComApartment {
public:
    ComApartment() : _result(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComApartment() {
        if (SUCCEEDED(_result)) ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    HRESULT _result;
};

// Started from a console, the program writes to it; started under a
// debugger without one, it gets a console of its own.
void AttachConsoleIfAny(const std::function<void()>& onConsoleCreated) {
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!::IsDebuggerPresent() || !::AllocConsole()) return;
    FILE* stream = nullptr;
    ::freopen_s(&stream, "CONOUT$", "w", stdout);
    ::freopen_s(&stream, "CONOUT$", "w", stderr);
    if (onConsoleCreated) onConsoleCreated();
}

int RunMessageLoop() {
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}

int RunUi(std::vector<std::string> arguments, std::string initialLink, ProgramParts& parts) {
    AttachConsoleIfAny(parts.onConsoleCreated);
    const ComApartment com;
    std::shared_ptr<void> toolkit;
    if (parts.startToolkit) toolkit = parts.startToolkit(arguments);

    StartData startData{vpn::os::ExecutablePath().parent_path() / L"data", std::move(arguments)};
    MainWindow window(std::move(startData), std::move(initialLink), std::move(parts.window));
    if (!window.Create(L"Quorix Vezuzi Vizidu", {10, 10}, {1100, 760})) return kExitWindowCreationFailed;
    window.SetQuitOnClose(true);
    return parts.runMessageLoop ? parts.runMessageLoop() : RunMessageLoop();
}

}  // namespace

bool HandLinkToRunningInstance(const std::string& link) {
    const HWND running = ::FindWindowW(kMainWindowClassName, nullptr);
    if (running == nullptr) return false;
    const std::wstring text = Utf8ToWide(link);
    if (text.empty()) return false;
    // The user just started this process, so it may bring another to the
    // front; the running window needs that right to come forward itself.
    DWORD runningProcess = 0;
    ::GetWindowThreadProcessId(running, &runningProcess);
    if (runningProcess != 0) ::AllowSetForegroundWindow(runningProcess);

    COPYDATASTRUCT data{};
    data.dwData = kLinkCopyDataTag;
    data.cbData = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t*>(text.c_str());
    DWORD_PTR result = 0;
    return ::SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                                 kLinkHandOverTimeoutMilliseconds, &result) != 0;
}

int RunWindowsProgram(ProgramParts parts) { return RunWindowsProgram(::GetCommandLineW(), std::move(parts)); }

int RunWindowsProgram(std::wstring_view commandLine, ProgramParts parts) {
    std::vector<std::string> arguments = SplitWindowsCommandLine(commandLine);
    const EntryCommand command = ParseEntryCommand(arguments);
    switch (command.mode) {
    case EntryMode::invalidHelper:
        return 1;
    case EntryMode::vpnHelper:
        // Nothing else is set up for the helper: no COM, no window, no mutex.
        return vpn::RunVpnHelper(command.pipeName, command.uiProcessId, parts.helper);
    case EntryMode::ui:
        break;
    }

    const SingleInstanceMutex instance;
    if (!instance.primary()) {
        // A second start shows nothing: it only passes its link on. If the
        // running window is hung or not found, the link is lost.
        if (!command.initialLink.empty()) HandLinkToRunningInstance(command.initialLink);
        return 0;
    }
    if (parts.completeForUi) {
        std::string error;
        if (!parts.completeForUi(parts, &error)) {
            AttachConsoleIfAny(parts.onConsoleCreated);
            std::fprintf(stderr, "QuorixVezuziVizidu: cannot start the window: %s\n", error.c_str());
            return kExitWindowCreationFailed;
        }
    }
    parts.window.startHidden = command.startHidden;
    return RunUi(std::move(arguments), command.initialLink, parts);
}

}  // namespace quorix::host::win32
