// The engine: the QML engine and its view, the messenger between host and
// application, the plug-in registrar, and the application library `app`
// loaded from the data folder beside the executable.
#pragma once

#include "app_entry.h"
#include "binary_messenger.h"
#include "plugin_registrar.h"
#include "qt_task_runner.h"

#include <QLibrary>
#include <QQmlEngine>
#include <QQuickView>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorix::toolkit {

// What the program hands the engine: the data folder (it holds the
// application library) and the entrypoint arguments in UTF-8.
struct StartData {
    QString dataDirectory;
    std::vector<std::string> entrypointArguments;
};

class Engine final : public AppHost {
public:
    // File name of the application library inside the data folder.
    static QString applicationLibraryFileName();

    // Loads the application library. Returns null, with the reason in
    // `error`, when it is missing or exports no entry point.
    static std::unique_ptr<Engine> create(StartData startData, QString* error);
    ~Engine() override;

    // Runs the application's entry point. False when it fails or shows no root.
    bool run(QString* error);

    QQuickView& view() { return *_view; }
    BinaryMessenger& hostMessenger() { return _hub.hostSide(); }
    PluginRegistrar& registrar() { return *_registrar; }

    // `callback` runs once, after the next frame has been drawn.
    void setNextFrameCallback(std::function<void()> callback);
    // Repaints so text picks up changed system fonts.
    void reloadSystemFonts();

    // AppHost
    QQmlEngine& qmlEngine() override { return *_qmlEngine; }
    BinaryMessenger& messenger() override { return _hub.appSide(); }
    const std::vector<std::string>& entrypointArguments() const override { return _startData.entrypointArguments; }
    bool runApp(const QUrl& component, const QVariantMap& initialProperties) override;
    void afterFirstFrame(std::function<void()> task) override;

private:
    Engine(StartData startData, AppEntryPoint entryPoint);

    StartData _startData;
    AppEntryPoint _entryPoint;
    QtTaskRunner _runner;
    MessengerHub _hub{_runner};
    std::unique_ptr<PluginRegistrar> _registrar;
    std::unique_ptr<QQmlEngine> _qmlEngine;
    std::unique_ptr<QQuickView> _view;
    bool _rootShown = false;
    bool _firstFrameShown = false;
    std::vector<std::function<void()>> _afterFirstFrame;
};

}  // namespace quorix::toolkit
