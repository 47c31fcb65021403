// The application's side of the host's secure key-value storage (channel
// "plugins/secure_storage"). Values are texts kept by the operating system's
// credential store, never in files of ours.
#pragma once

#include "toolkit/app_channels.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class SecureStorageClient {
public:
    static constexpr const char* kChannelName = "plugins/secure_storage";

    explicit SecureStorageClient(quorix::toolkit::BinaryMessenger& messenger);

    // The stored text, or none when nothing is stored under `key`. Failures of
    // the storage arrive as the channel's exceptions (PlatformException,
    // MissingPluginException).
    QCoro::Task<std::optional<QString>> read(QString key);
    QCoro::Task<void> write(QString key, QString value);
    // Deleting a key that holds nothing succeeds.
    QCoro::Task<void> remove(QString key);

private:
    quorix::toolkit::AppMethodChannel _channel;
};
