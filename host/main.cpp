// Program entry: chooses the mode from the command line, then runs the UI
// (window with the application library) or the elevated VPN helper.
#include "command_line.h"
#include "main_window.h"
#include "termination_signals.h"
#include "vpn/helper.h"

#include <QApplication>
#include <QDir>

#include <string>
#include <vector>

namespace {

constexpr int kWindowCreationFailed = 1;

int RunUi(int argc, char* argv[], const quorix::host::EntryCommand& command,
          std::vector<std::string> arguments) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QuorixVezuziVizidu"));
    quorix::host::QuitOnTerminationSignals();

    quorix::toolkit::StartData startData{
        QDir(QApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("data")),
        std::move(arguments)};
    quorix::host::MainWindow window(std::move(startData), command.initialLink);
    if (!window.create(QStringLiteral("Quorix Vezuzi Vizidu"), QPoint(10, 10), QSize(1100, 760))) {
        return kWindowCreationFailed;
    }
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
    return RunUi(argc, argv, command, std::move(arguments));
}
