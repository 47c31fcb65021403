// The one VPN preference that outlives a run: whether to connect
// automatically after start, kept in the secure storage as "true"/"false".
#pragma once

#include "secure_storage_client.h"

#include <QCoroTask>

#include <memory>

class VezuziVpnPreferencesStore {
public:
    static constexpr const char* kAutoConnectKey = "quorix_vpn_auto_connect_v1";

    explicit VezuziVpnPreferencesStore(std::shared_ptr<SecureStorageClient> storage);

    // True only for the exact text "true"; nothing stored, "TRUE" or "1" are
    // false. Storage failures reach the caller.
    QCoro::Task<bool> loadAutoConnect();
    QCoro::Task<void> saveAutoConnect(bool value);

private:
    std::shared_ptr<SecureStorageClient> _storage;
};
