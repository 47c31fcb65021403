// Program entry: chooses the mode from the command line, then runs the UI
// (window with the application library) or the elevated VPN helper.
// On Linux the entry links no Qt library: the helper starts as a small
// program, and UI mode loads the window library (window_main.cpp).
#if defined(_WIN32)
// Windows: the native main window and tray (host/win32) host the Qt Quick
// view; the command line is read as Windows splits it. The executable links
// no Qt library: in UI mode it loads its window library.
#include "win32/ui_entry_win32.h"
#include "win32/window_library_win32.h"

#include <utility>

int main() {
    quorix::host::win32::ProgramParts parts;
#ifdef QUORIX_TEST_INSPECTOR
    // The twin starts itself as the helper (the session manager's default),
    // and its helper accepts a runtime folder the signed-in user owns: under
    // Wine every file belongs to the user, so the administrator-only trust
    // the shipped program keeps would refuse the runtime stand-in. The
    // shipped program is never built with the inspector (host/CMakeLists.txt
    // stops it).
    parts.helper.runtimeTrust = quorix::vpn::os::RuntimeTrust::allowUserTree;
#endif
    parts.completeForUi = &quorix::host::win32::LoadWindowLibrary;
    return quorix::host::win32::RunWindowsProgram(std::move(parts));
}

#else
#include "command_line.h"
#include "vpn/helper.h"
#include "vpn/os/paths.h"
#include "window_entry.h"
#include "window_library.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kWindowLibraryMissing = 1;
constexpr int kElevatedWindowRefused = 1;

// A window runs with the rights of whoever started it. Started through
// pkexec, or by a set-user-id or set-group-id copy, it would run with rights
// its user was only meant to lend the VPN helper: the UI refuses to start,
// before any of the window's libraries is loaded.
// (A plain root session that starts the program itself is its own choice.)
bool StartedWithBorrowedRights() {
    return std::getenv("PKEXEC_UID") != nullptr || ::getuid() != ::geteuid() || ::getgid() != ::getegid();
}

int RunUi(quorix::host::WindowStart start) {
    if (StartedWithBorrowedRights()) {
        std::fputs("QuorixVezuziVizidu: the window does not run with borrowed administrator rights\n", stderr);
        return kElevatedWindowRefused;
    }
    // Beside the application library, in the folder the program's own file
    // is in (resolved through /proc, not from argv[0] or the environment).
    const auto path = quorix::vpn::os::ExecutablePath().parent_path() / "data" / QUORIX_WINDOW_LIBRARY;
    std::string error;
    const auto entry = quorix::host::LoadWindowLibrary(path, &error);
    if (entry == nullptr) {
        std::fprintf(stderr, "QuorixVezuziVizidu: cannot start the window: %s\n", error.c_str());
        return kWindowLibraryMissing;
    }
    return entry(&start);
}

}  // namespace

int main(int argc, char* argv[]) {
    // On Linux the command line arrives as UTF-8 already.
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto command = quorix::host::ParseEntryCommand(arguments);
    switch (command.mode) {
    case quorix::host::EntryMode::invalidHelper:
        return 1;
    case quorix::host::EntryMode::vpnHelper:
        // Helper mode initialises nothing else: no window library, no Qt.
        return quorix::vpn::RunVpnHelper(command.pipeName, command.uiProcessId);
    case quorix::host::EntryMode::ui:
        break;
    }
    static char fallbackPath[] = "QuorixVezuziVizidu";
    return RunUi({argc > 0 ? argv[0] : fallbackPath, std::move(command), std::move(arguments)});
}

#endif  // !_WIN32
