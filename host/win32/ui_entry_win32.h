// The Windows program's entry: chooses between the elevated VPN helper and
// the UI, keeps one UI instance per user session, and lets a second start
// hand its verified link to the running window.
#pragma once

#include "main_window_win32.h"

#include "host/vpn/helper.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorix::host::win32 {

// Named without a namespace prefix: it lives in the user's session, so each
// signed-in user has their own instance.
inline constexpr wchar_t kSingleInstanceMutexName[] = L"QuorixVezuziVizidu.App.7B893DFE0F144AA0B9837F71126B1AB9";
// How long a second start waits for the running window to take its link.
inline constexpr UINT kLinkHandOverTimeoutMilliseconds = 2'000;

inline constexpr int kExitWindowCreationFailed = 1;

// What the program is built from: the main window's parts, the helper's
// settings, and the UI toolkit's set-up around the window.
struct ProgramParts {
    MainWindowParts window;
    vpn::HelperOptions helper;
    // Runs in UI mode before the window is made (after COM); what it returns
    // lives until the message loop has ended. The toolkit's application
    // object, for example.
    std::function<std::shared_ptr<void>(const std::vector<std::string>& arguments)> startToolkit;
    // A console was made for this process (under a debugger): the toolkit
    // should write to its new standard streams.
    std::function<void()> onConsoleCreated;
    // Runs the thread's message loop until the window's end quits it; the
    // plain Win32 loop when not given. A toolkit with its own loop (which
    // also dispatches the window's messages) puts it here.
    std::function<int()> runMessageLoop;
    // Called in UI mode only, before anything else of the UI: fills in the
    // parts above that need the UI toolkit (the program loads its window
    // library here, so the helper never loads the toolkit). False, with the
    // reason, when the UI cannot start.
    std::function<bool(ProgramParts& parts, std::string* error)> completeForUi;
};

// The whole program for this process's command line; returns the exit code.
int RunWindowsProgram(ProgramParts parts);
// The same for a given command line (program path first, as Windows gives it).
int RunWindowsProgram(std::wstring_view commandLine, ProgramParts parts);

// A second start's hand-over: sends `link` (UTF-8) to the running main
// window, if there is one, and waits at most 2 s for it. True when a window
// was found and took the message in time.
bool HandLinkToRunningInstance(const std::string& link);

}  // namespace quorix::host::win32
