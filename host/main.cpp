// Program entry: chooses the mode from the command line, then runs the UI
// (window with the application library) or the elevated VPN helper.
#if defined(_WIN32)
// Windows: the native main window and tray (host/win32) host the Qt Quick
// view; the command line is read as Windows splits it.
#include "win32/qt_program.h"
#ifdef QUORIX_TEST_INSPECTOR
#include "win32/test_inspector_win32.h"

#include <utility>

// The twin starts itself as the helper (the session manager's default), and
// its helper accepts a runtime folder the signed-in user owns: under Wine
// every file belongs to the user, so the administrator-only trust the
// shipped program keeps would refuse the runtime stand-in. The shipped
// program is never built with the inspector (host/CMakeLists.txt stops it).
int main() {
    quorix::vpn::HelperOptions helper;
    helper.runtimeTrust = quorix::vpn::os::RuntimeTrust::allowUserTree;
    return quorix::host::win32::RunQtProgram(&quorix::host::win32::StartTestInspector, std::move(helper));
}
#else
int main() { return quorix::host::win32::RunQtProgram(); }
#endif

#else
#include "command_line.h"
#include "main_window.h"
#include "single_instance.h"
#include "termination_signals.h"
#include "vpn/helper.h"
#ifdef QUORIX_TEST_INSPECTOR
#include "test_inspector.h"
#endif

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWindowCreationFailed = 1;

constexpr int kElevatedWindowRefused = 1;

// A window runs with the rights of whoever started it. Started through
// pkexec, or by a set-user-id or set-group-id copy, it would run with rights
// its user was only meant to lend the VPN helper: the UI refuses to start.
// (A plain root session that starts the program itself is its own choice.)
bool StartedWithBorrowedRights() {
    return std::getenv("PKEXEC_UID") != nullptr || ::getuid() != ::geteuid() || ::getgid() != ::getegid();
}

int RunUi(char* programPath, const quorix::host::EntryCommand& command, std::vector<std::string> arguments) {
    if (StartedWithBorrowedRights()) {
        std::fputs("QuorixVezuziVizidu: the window does not run with borrowed administrator rights\n", stderr);
        return kElevatedWindowRefused;
    }
    // Qt takes options of its own from the command line (plug-in paths, the
    // platform, a QML debugger); none of them is ours to honour. The
    // application object sees only the program's path; our arguments reach
    // the application through the start data, read by our own parser.
    int qtArgc = 1;
    char* qtArgv[] = {programPath, nullptr};

    // One UI instance per user. A second start only hands over its link (if
    // it has one) and leaves without a window; without a link it changes
    // nothing at all, not even which window is in front.
    const auto instance = quorix::host::InstanceLock::acquire();
    if (!instance.isPrimary()) {
        if (!command.initialLink.empty()) {
            QCoreApplication application(qtArgc, qtArgv);
            quorix::host::HandOverLink(instance, command.initialLink);
        }
        return 0;
    }

    QApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("QuorixVezuziVizidu"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quorix/icons/quorix.svg")));
    // Ties the window to the installed menu entry (app.quorix.vizidu.desktop)
    // for desktops that match them by name, such as Wayland compositors.
    QGuiApplication::setDesktopFileName(QStringLiteral("app.quorix.vizidu"));
    // The window decides itself when closing ends the program: closed while
    // connected it stays alive in the notification area.
    QApplication::setQuitOnLastWindowClosed(false);
    quorix::host::QuitOnTerminationSignals();

    quorix::toolkit::StartData startData{
        QDir(QApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("data")),
        std::move(arguments)};
    quorix::vpn::WindowsVpnManagerOptions vpnOptions;
#ifdef QUORIX_TEST_INSPECTOR
    vpnOptions = quorix::host::TestInspector::vpnOptionsFromEnvironment();
#endif
    quorix::host::MainWindow window(std::move(startData), command.initialLink, std::move(vpnOptions));
    if (!window.create(QStringLiteral("Quorix Vezuzi Vizidu"), QPoint(10, 10), QSize(1100, 760))) {
        return kWindowCreationFailed;
    }
    // Links are taken only once the window can pass them on; a second start
    // that comes earlier finds nobody and its link is dropped.
    quorix::host::LinkHandOverServer handOver(
        instance, [&window](std::string link) { window.deliverLink(std::move(link)); });
    handOver.listen();
#ifdef QUORIX_TEST_INSPECTOR
    quorix::host::TestInspector::startFromEnvironment(window);
#endif
    return application.exec();
}

}  // namespace

int main(int argc, char* argv[]) {
    // On Linux the command line arrives as UTF-8 already.
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto command = quorix::host::ParseEntryCommand(arguments);
    switch (command.mode) {
    case quorix::host::EntryMode::invalidHelper:
        return 1;
    case quorix::host::EntryMode::vpnHelper:
        // Helper mode initialises nothing else: no application object, no window.
        return quorix::vpn::RunVpnHelper(command.pipeName, command.uiProcessId);
    case quorix::host::EntryMode::ui:
        break;
    }
    static char fallbackPath[] = "QuorixVezuziVizidu";
    return RunUi(argc > 0 ? argv[0] : fallbackPath, command, std::move(arguments));
}

#endif  // !_WIN32
