// The two things kept about the account on this computer, both in the
// secure storage: the session record and this installation's identity.
#pragma once

#include "secure_storage_client.h"
#include "session_tokens.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class VezuziSessionStore {
public:
    static constexpr const char* kSessionKey = "quorix.session.v2";
    static constexpr const char* kInstallationIdKey = "quorix.installation_id.v2";

    explicit VezuziSessionStore(std::shared_ptr<SecureStorageClient> storage);

    // The stored session when it holds both tokens. Text that is not JSON is
    // deleted (a damaged record must not block every later start); a record
    // with an empty token is ignored but left in place. Storage failures
    // reach the caller.
    QCoro::Task<std::optional<SessionTokens>> readSession();
    QCoro::Task<void> writeSession(SessionTokens tokens);
    QCoro::Task<void> clearSession();

    // The raw stored value; validation is the caller's business.
    QCoro::Task<std::optional<QString>> readInstallationId();
    QCoro::Task<void> writeInstallationId(QString id);

    SecureStorageClient& storage() { return *_storage; }

private:
    std::shared_ptr<SecureStorageClient> _storage;
};
