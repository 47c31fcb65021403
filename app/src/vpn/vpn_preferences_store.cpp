#include "vpn_preferences_store.h"

VezuziVpnPreferencesStore::VezuziVpnPreferencesStore(std::shared_ptr<SecureStorageClient> storage)
    : _storage(std::move(storage)) {}

// Each operation keeps its own reference to the storage client, so a reply
// that arrives after the owner of this store is gone still finds it alive.
QCoro::Task<bool> VezuziVpnPreferencesStore::loadAutoConnect() {
    const std::shared_ptr<SecureStorageClient> storage = _storage;
    // Arguments are built before the co_await: GCC 12 miscompiles some
    // temporaries inside a co_await expression.
    QString key = QString::fromLatin1(kAutoConnectKey);
    const std::optional<QString> stored = co_await storage->read(std::move(key));
    co_return stored == QStringLiteral("true");
}

QCoro::Task<void> VezuziVpnPreferencesStore::saveAutoConnect(bool value) {
    const std::shared_ptr<SecureStorageClient> storage = _storage;
    QString key = QString::fromLatin1(kAutoConnectKey);
    QString text = value ? QStringLiteral("true") : QStringLiteral("false");
    co_await storage->write(std::move(key), std::move(text));
}
