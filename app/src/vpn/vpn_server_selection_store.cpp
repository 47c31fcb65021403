#include "vpn_server_selection_store.h"

VezuziVpnServerSelectionStore::VezuziVpnServerSelectionStore(std::shared_ptr<SecureStorageClient> storage)
    : _storage(std::move(storage)) {}

// Each operation holds its own reference to the storage client, so a reply
// that arrives after the owner of this store is gone still finds it alive.
QCoro::Task<StoredVpnServerSelection> VezuziVpnServerSelectionStore::load() {
    const std::shared_ptr<SecureStorageClient> storage = _storage;
    // Both reads are sent before either is awaited.
    QString modeKey = QString::fromLatin1(kModeKey);
    QString nodeKey = QString::fromLatin1(kNodeKey);
    auto modeRead = storage->read(std::move(modeKey));
    auto nodeRead = storage->read(std::move(nodeKey));
    const std::optional<QString> mode = co_await std::move(modeRead);
    const std::optional<QString> node = co_await std::move(nodeRead);

    StoredVpnServerSelection selection;
    if (node && !node->trimmed().isEmpty()) selection.nodeCode = node->trimmed();
    if (mode == QStringLiteral("manual") && selection.nodeCode) selection.mode = VpnServerSelectionMode::manual;
    co_return selection;
}

QCoro::Task<void> VezuziVpnServerSelectionStore::save(StoredVpnServerSelection selection) {
    const std::shared_ptr<SecureStorageClient> storage = _storage;
    QString modeKey = QString::fromLatin1(kModeKey);
    // An if, not a conditional expression: GCC 12 mishandles the
    // temporaries of one inside a coroutine.
    QString modeText = QStringLiteral("automatic");
    if (selection.mode == VpnServerSelectionMode::manual) modeText = QStringLiteral("manual");
    co_await storage->write(std::move(modeKey), std::move(modeText));
    const QString code = selection.nodeCode.value_or(QString()).trimmed();
    QString nodeKey = QString::fromLatin1(kNodeKey);
    if (code.isEmpty()) {
        co_await storage->remove(std::move(nodeKey));
    } else {
        co_await storage->write(std::move(nodeKey), code);
    }
}
