/*
 * Maps read, write and remove onto method calls of the secure storage channel. Each packs its
 * texts as UTF-8 strings into an argument map, moves the map into the call and suspends until the
 * reply; keys and values are taken by value, so they outlive the caller's own copies.
 */
#include "secure_storage_client.h"

using quorix::toolkit::EncodableMap;
using quorix::toolkit::EncodableValue;
using quorix::toolkit::PlatformException;

SecureStorageClient::SecureStorageClient(quorix::toolkit::BinaryMessenger& messenger)
    : _channel(messenger, kChannelName) {}

QCoro::Task<std::optional<QString>> SecureStorageClient::read(QString key) {
    // Arguments are built before the co_await: GCC 12 miscompiles braced
    // initialisers with string literals inside a co_await expression.
    EncodableMap arguments;
    arguments.emplace("key", key.toStdString());
    const EncodableValue reply = co_await _channel.invokeMethod("read", std::move(arguments));
    // Null means nothing is stored; a stored empty text comes back as an empty QString instead.
    if (reply.isNull()) co_return std::nullopt;
    if (const auto* text = reply.getIf<std::string>()) co_return QString::fromStdString(*text);
    throw PlatformException("invalid_reply", "secure storage returned a value that is not text");
}

QCoro::Task<void> SecureStorageClient::write(QString key, QString value) {
    EncodableMap arguments;
    arguments.emplace("key", key.toStdString());
    arguments.emplace("value", value.toStdString());
    co_await _channel.invokeMethod("write", std::move(arguments));
}

QCoro::Task<void> SecureStorageClient::remove(QString key) {
    EncodableMap arguments;
    arguments.emplace("key", key.toStdString());
    // The channel's name for this is "delete", a reserved word in C++.
    co_await _channel.invokeMethod("delete", std::move(arguments));
}
