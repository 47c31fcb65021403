// The server choice kept across runs, in the secure storage: the mode and
// the pinned node's code under two keys.
#pragma once

#include "secure_storage_client.h"
#include "vpn_server_selection.h"

#include <QCoroTask>

#include <memory>

class VezuziVpnServerSelectionStore {
public:
    static constexpr const char* kModeKey = "quorix_vpn_server_mode_v1";
    static constexpr const char* kNodeKey = "quorix_vpn_server_node_v1";

    explicit VezuziVpnServerSelectionStore(std::shared_ptr<SecureStorageClient> storage);

    // Manual only when the mode reads exactly "manual" and a code is stored;
    // anything else is the automatic choice. Storage failures reach the caller.
    QCoro::Task<StoredVpnServerSelection> load();
    // Writes the mode, then the trimmed code, or deletes the code when there
    // is none. Storage failures reach the caller.
    QCoro::Task<void> save(StoredVpnServerSelection selection);

private:
    std::shared_ptr<SecureStorageClient> _storage;
};
