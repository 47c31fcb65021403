// The window library's entry (Linux): the UI of the program, with Qt, the
// main window, the tray and the single instance. The program's entry
// (main.cpp) loads this library only in UI mode.
#include "main_window.h"
#include "single_instance.h"
#include "termination_signals.h"
#include "window_entry.h"
#ifdef QUORIX_TEST_INSPECTOR
#include "test_inspector.h"
#endif

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QIcon>

#include <utility>

namespace {

constexpr int kWindowCreationFailed = 1;

}  // namespace

extern "C" Q_DECL_EXPORT int quorix_run_window(quorix::host::WindowStart* start) {
    const auto& command = start->command;
    // Qt takes options of its own from the command line (plug-in paths, the
    // platform, a QML debugger); none of them is ours to honour. The
    // application object sees only the program's path; our arguments reach
    // the application through the start data, read by our own parser.
    int qtArgc = 1;
    char* qtArgv[] = {start->programPath, nullptr};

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
        std::move(start->arguments)};
    quorix::vpn::WindowsVpnManagerOptions vpnOptions;
#ifdef QUORIX_TEST_INSPECTOR
    vpnOptions = quorix::host::TestInspector::vpnOptionsFromEnvironment();
#endif
    quorix::host::MainWindow window(std::move(startData), command.initialLink, std::move(vpnOptions),
                                    command.startHidden);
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
