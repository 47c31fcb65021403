// Host side of the secure key-value storage (channel
// "plugins/secure_storage"): "read", "write" and "delete" of text values by
// key, kept in the operating system's credential store (Credential Manager
// on Windows, the Secret Service on Linux) through QtKeychain. There is no
// plain-text fallback: when no credential store is reachable the calls fail.
#pragma once

#include "toolkit/method_channel.h"
#include "toolkit/plugin_registrar.h"

#include <QObject>
#include <QString>

#include <memory>

namespace quorix::host {

class SecureStoragePlugin final : public toolkit::Plugin {
public:
    static constexpr const char* kChannelName = "plugins/secure_storage";
    // Every value of the application is filed under this service name.
    static constexpr const char* kDefaultServiceName = "QuorixVezuziVizidu";

    explicit SecureStoragePlugin(toolkit::BinaryMessenger& messenger,
                                 QString serviceName = QString::fromLatin1(kDefaultServiceName));
    ~SecureStoragePlugin() override;

    static void registerWith(toolkit::PluginRegistrar& registrar);

private:
    void handle(const toolkit::MethodCall& call, std::unique_ptr<toolkit::MethodResult> result);

    QString _serviceName;
    toolkit::MethodChannel _channel;
    // Owner of the jobs and receiver of their signals: answers stop when the
    // plug-in goes, and a job still under way at exit goes with it.
    QObject _context;
};

}  // namespace quorix::host
