/*
 * Picks the notices, icons, subtitles and dialog texts of the sessions list from plain flags and
 * strings. The namespace functions hold no state; the model forwards to them and converts where
 * QML types differ. Ending sessions uses two of them: confirmation turns an action name into the
 * dialog's fields, with the message for success among them, and resultMessage chooses the text to
 * show from what the action and the service reported.
 */
#include "sessions_screen.h"

#include "presentation_formatters.h"

namespace sessions_screen {

QString listNotice(bool mobileMode, bool isLoading, int sessionCount) {
    // Tested first, so outside mobile mode neither the loading flag nor the count has any effect.
    if (!mobileMode) {
        return QStringLiteral(
            "Управление сессиями Windows пока недоступно: сервер предоставляет приложению только методы для "
            "мобильных сессий.");
    }
    // An empty list proves nothing while loading, so the notice waits until loading has ended.
    if (!isLoading && sessionCount == 0) return QStringLiteral("Других мобильных сессий не найдено.");
    return QString();
}

QString sessionIcon(bool isCurrent) { return isCurrent ? QStringLiteral("smartphone") : QStringLiteral("phone_android"); }

QString sessionSubtitle(const QString& platform, bool isCurrent) {
    const QString label = ::platformLabel(platform);
    return isCurrent ? label + QStringLiteral(" · Текущая сессия") : label;
}

bool canEnd(bool isCurrent) { return !isCurrent; }

Confirmation revokeConfirmation(const QString& deviceName) {
    // Filled by position, here and in the two functions below: title, text, button label,
    // destructive, success message. Reordering the struct's fields would swap the strings without
    // a compile error.
    return {QStringLiteral("Завершить сессию?"),
            QStringLiteral("Устройство «") + deviceName + QStringLiteral("» потребуется авторизовать снова."),
            QStringLiteral("Завершить"), false, QStringLiteral("Сессия завершена.")};
}

Confirmation logoutOthersConfirmation() {
    return {QStringLiteral("Завершить остальные сессии?"), QStringLiteral("Текущая сессия останется активной."),
            QStringLiteral("Завершить"), false, QStringLiteral("Остальные сессии завершены.")};
}

// Of the three confirmations this one alone sets destructive, as it covers the current session
// too.
Confirmation logoutAllConfirmation() {
    return {QStringLiteral("Выйти везде, включая это устройство?"),
            QStringLiteral("Все мобильные сессии будут завершены. Потребуется повторный вход."),
            QStringLiteral("Выйти везде"), true, QString()};
}

QString resultMessage(const std::optional<QString>& text, const std::optional<QString>& sessionsError) {
    // An empty string counts as absent: a text of "" with the error "Timeout" yields "Timeout".
    if (text && !text->isEmpty()) return *text;
    if (sessionsError && !sessionsError->isEmpty()) return *sessionsError;
    return QStringLiteral("Операция не выполнена.");
}

}  // namespace sessions_screen

namespace {

std::optional<QString> optionalText(const QVariant& value) {
    // Undefined and null both become nullopt, so resultMessage moves on to its next choice.
    if (!value.isValid() || value.isNull()) return std::nullopt;
    return value.toString();
}

}  // namespace

QVariantMap SessionsScreenModel::confirmation(const QString& action, const QString& deviceName) {
    sessions_screen::Confirmation confirmation;
    if (action == QLatin1String("revoke")) {
        confirmation = sessions_screen::revokeConfirmation(deviceName);
    } else if (action == QLatin1String("others")) {
        confirmation = sessions_screen::logoutOthersConfirmation();
    } else if (action == QLatin1String("all")) {
        confirmation = sessions_screen::logoutAllConfirmation();
    } else {
        // An action that matches none of the names, compared case-sensitively, gives an empty map,
        // so the caller finds no title in it.
        return {};
    }
    // The keys are the contract with QML; a renamed one still compiles and reads as undefined
    // there.
    return {{QStringLiteral("title"), confirmation.title},
            {QStringLiteral("text"), confirmation.text},
            {QStringLiteral("confirmLabel"), confirmation.confirmLabel},
            {QStringLiteral("destructive"), confirmation.destructive},
            {QStringLiteral("successMessage"), confirmation.successMessage}};
}

QString SessionsScreenModel::resultMessage(const QVariant& text, const QVariant& sessionsError) {
    return sessions_screen::resultMessage(optionalText(text), optionalText(sessionsError));
}
