// The one door between the engine and the application library. The library
// exports a C function named kAppEntryPointName of type AppEntryPoint; the
// engine calls it once, after loading the library, with an AppHost.
#pragma once

#include "binary_messenger.h"

#include <QUrl>
#include <QVariantMap>

#include <functional>

#include <string>
#include <vector>

class QQmlEngine;

namespace quorix::toolkit {

class AppHost {
public:
    virtual ~AppHost() = default;
    virtual QQmlEngine& qmlEngine() = 0;
    // The application's end of the channels to the host.
    virtual BinaryMessenger& messenger() = 0;
    // Command-line arguments after the program path, in UTF-8.
    virtual const std::vector<std::string>& entrypointArguments() const = 0;
    // Shows `component` as the root of the view, created with the given
    // initial properties. Returns false (and logs the QML errors) when the
    // component cannot be created.
    virtual bool runApp(const QUrl& component, const QVariantMap& initialProperties) = 0;
    // Runs `task` once the window has shown its first frame, so work the
    // first screen does not need (the network, the keychain) does not hold
    // it back. A window that is not shown draws no frame: the task then
    // runs after a short wait all the same.
    virtual void afterFirstFrame(std::function<void()> task) = 0;
};

// Returns 0 when the application started.
using AppEntryPoint = int (*)(AppHost* host);
inline constexpr const char* kAppEntryPointName = "quorix_app_main";

}  // namespace quorix::toolkit
