/*
 * Turns an error code into an exception with a diagnostic text, and into the Russian sentence
 * shown to the user. The constructor fixes the diagnostic text once, while userMessage() looks the
 * sentence up on demand through apiErrorMessage(). That lookup uses a single table, built on first
 * use and only read afterwards. The HTTP status appears in the diagnostic text but plays no part
 * in choosing the sentence.
 */
#include "api_exception.h"

#include "platform_info.h"

#include <QHash>

// Relies on the order in which the class declares its fields: _code and _statusCode are
// initialised before _what, whose initialiser calls toString() and reads both. Declaring _what
// earlier would make it read unconstructed fields. Storing the text lets what() return a pointer
// that stays valid as long as the exception does.
ApiException::ApiException(QString code, std::optional<int> statusCode)
    : _code(std::move(code)), _statusCode(statusCode), _what(toString().toStdString()) {}

QString ApiException::userMessage() const { return apiErrorMessage(_code); }

QString ApiException::toString() const {
    const QString status = _statusCode ? QString::number(*_statusCode) : QStringLiteral("null");
    // Both values go into one arg() call, which replaces the markers in a single pass, so a "%2"
    // inside a code is left alone. The code "device_not_found" with status 404 gives
    // "ApiException(device_not_found, 404)".
    return QStringLiteral("ApiException(%1, %2)").arg(_code, status);
}

namespace {

// A new error code needs an entry here to get its own sentence; without one, as with "http_500",
// the general sentence is shown. Several codes share the session-ended text because they ask the
// same of the user: to sign in again. Entries with %1 must be completed with arg() here, since the
// lookup returns the text as stored.
QHash<QString, QString> buildMessages() {
    const QString sessionEnded = QStringLiteral("Сессия завершена. Войдите снова.");
    // The texts that name this computer's operating system.
    const QString system = platform_info::displayName();
    return {
        {QStringLiteral("invalid_credentials"), QStringLiteral("Неверная почта или пароль.")},
        {QStringLiteral("email_not_verified"), QStringLiteral("Сначала подтвердите адрес электронной почты.")},
        {QStringLiteral("email_already_registered"), QStringLiteral("Этот адрес уже зарегистрирован.")},
        {QStringLiteral("authentication_required"), sessionEnded},
        {QStringLiteral("invalid_vizidu_token"), sessionEnded},
        {QStringLiteral("invalid_refresh_token"), sessionEnded},
        {QStringLiteral("mobile_session_not_available"), sessionEnded},
        {QStringLiteral("web_session_not_available"), sessionEnded},
        {QStringLiteral("network_error"), QStringLiteral("Не удалось связаться с Quorix. Проверьте интернет.")},
        {QStringLiteral("request_timeout"), QStringLiteral("Сервер отвечает слишком долго. Повторите попытку.")},
        {QStringLiteral("local_storage_error"),
         QStringLiteral("Не удалось открыть защищённое хранилище приложения.")},
        {QStringLiteral("client_setup_error"),
         QStringLiteral("Не удалось подготовить вход. Перезапустите Quorix и повторите попытку.")},
        {QStringLiteral("unsupported_platform"), QStringLiteral("Эта платформа пока не поддерживается.")},
        {QStringLiteral("desktop_session_required"),
         QStringLiteral("Для подключения на %1 войдите в приложение снова.").arg(system)},
        {QStringLiteral("invalid_installation_id"),
         QStringLiteral("Не удалось определить эту установку приложения. Перезапустите Quorix.")},
        {QStringLiteral("vpn_device_platform_mismatch"),
         QStringLiteral("Для этого компьютера можно выбрать только %1-устройство.").arg(system)},
        {QStringLiteral("vpn_device_already_bound"),
         QStringLiteral("Это устройство уже привязано к другой установке Quorix.")},
        {QStringLiteral("bound_vpn_device_not_available"),
         QStringLiteral("Привязанное %1-устройство сейчас недоступно. Обновите данные.").arg(system)},
        {QStringLiteral("device_limit_reached"), QStringLiteral("Достигнут лимит устройств для текущего тарифа.")},
        {QStringLiteral("vpn_nodes_unavailable"),
         QStringLiteral("Сейчас нет доступных узлов. Попробуйте немного позже.")},
        {QStringLiteral("device_number_exhausted"),
         QStringLiteral("Не удалось выделить место для устройства. Обратитесь в поддержку.")},
        {QStringLiteral("device_not_found"), QStringLiteral("Устройство не найдено. Обновите список.")},
        {QStringLiteral("device_not_active"), QStringLiteral("Это устройство уже неактивно.")},
        {QStringLiteral("vpn_device_subscription_not_available"),
         QStringLiteral("Данные подключения ещё не готовы. Обновите список позже.")},
        {QStringLiteral("mobile_session_not_found"), QStringLiteral("Сессия уже завершена.")},
    };
}

}  // namespace

QString apiErrorMessage(const QString& code) {
    // A function-local static is built once, on the first call, and C++ makes that initialisation
    // thread-safe. The operating system's name is therefore fixed into the texts at that moment.
    static const QHash<QString, QString> messages = buildMessages();
    return messages.value(code, QStringLiteral("Не удалось выполнить запрос. Повторите попытку."));
}
