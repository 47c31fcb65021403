/*
 * Keeps the session, as JSON text, and the installation id, as plain text, under two separate keys
 * of the secure storage. Clearing the session therefore leaves the installation id untouched.
 */
#include "vezuzi_session_store.h"

VezuziSessionStore::VezuziSessionStore(std::shared_ptr<SecureStorageClient> storage)
    : _storage(std::move(storage)) {}

QCoro::Task<std::optional<SessionTokens>> VezuziSessionStore::readSession() {
    const std::optional<QString> text = co_await _storage->read(QString::fromLatin1(kSessionKey));
    // Empty text counts as no session, not as damage, so nothing is deleted.
    if (!text || text->isEmpty()) co_return std::nullopt;

    Json parsed;
    // Carries the result out of the handler, because co_await is not allowed inside a catch block.
    bool malformed = false;
    try {
        parsed = Json::parse(text->toStdString());
    } catch (const Json::parse_error&) {
        malformed = true;
    }
    if (malformed) {
        co_await clearSession();
        co_return std::nullopt;
    }
    // Valid JSON that is not an object, such as [], becomes an empty object, fails isValid() and
    // stays stored.
    const SessionTokens tokens = SessionTokens::fromJson(jsonMap(parsed));
    if (!tokens.isValid()) co_return std::nullopt;
    co_return tokens;
}

QCoro::Task<void> VezuziSessionStore::writeSession(SessionTokens tokens) {
    co_await _storage->write(QString::fromLatin1(kSessionKey), QString::fromStdString(tokens.toJson().dump()));
}

QCoro::Task<void> VezuziSessionStore::clearSession() {
    co_await _storage->remove(QString::fromLatin1(kSessionKey));
}

QCoro::Task<std::optional<QString>> VezuziSessionStore::readInstallationId() {
    co_return co_await _storage->read(QString::fromLatin1(kInstallationIdKey));
}

QCoro::Task<void> VezuziSessionStore::writeInstallationId(QString id) {
    co_await _storage->write(QString::fromLatin1(kInstallationIdKey), id);
}
