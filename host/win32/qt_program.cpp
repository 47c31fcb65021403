#include "qt_program.h"

#include "qt_view_controller.h"

#include "host/plugins/secure_storage_plugin.h"
#include "host/plugins/url_launcher_plugin.h"
#include "host/vpn/os/paths.h"

#include <QGuiApplication>

#include <memory>
#include <string>
#include <vector>

namespace quorix::host::win32 {
namespace {

// QGuiApplication keeps argc and argv by reference: they live beside it.
// It sees only the program's path: Qt reads options of its own from the
// command line (plug-in paths, the platform, a QML debugger), and none of
// them is ours to honour. Our arguments reach the application through the
// start data.
struct QtApplication {
    explicit QtApplication(const std::vector<std::string>&) {
        storage.push_back(vpn::os::ExecutablePath().string());
        for (auto& argument : storage) argv.push_back(argument.data());
        argv.push_back(nullptr);
        argc = static_cast<int>(storage.size());
        application = std::make_unique<QGuiApplication>(argc, argv.data());
        QGuiApplication::setApplicationName(QStringLiteral("QuorixVezuziVizidu"));
        // The main window decides when the program ends (closed while
        // connected it only hides); Qt's view never closes by itself.
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }

    std::vector<std::string> storage;
    std::vector<char*> argv;
    int argc = 0;
    std::unique_ptr<QGuiApplication> application;
};

// The application object and what was added to it; the add-on is a
// member after the application, so it goes first.
struct QtApplicationWithAddOn {
    QtApplicationWithAddOn(const std::vector<std::string>& arguments, const QtProgramAddOn& start)
        : application(arguments), addOn(start ? start() : nullptr) {}

    QtApplication application;
    std::shared_ptr<void> addOn;
};

}  // namespace

void CompleteQtProgramParts(ProgramParts& parts, QtProgramAddOn addOn) {
    parts.startToolkit = [addOn = std::move(addOn)](const std::vector<std::string>& arguments) -> std::shared_ptr<void> {
        return std::make_shared<QtApplicationWithAddOn>(arguments, addOn);
    };
    parts.window.createViewController = &QtViewController::Create;
    parts.window.plugins = {&SecureStoragePlugin::registerWith, &UrlLauncherPlugin::registerWith};
    // Qt's loop dispatches every message of the thread, the main window's
    // too, and ends on the WM_QUIT the window's destruction posts; unlike a
    // plain loop it also runs Qt's deferred deletions.
    parts.runMessageLoop = [] { return QGuiApplication::exec(); };
}

}  // namespace quorix::host::win32
