/*
 * Checks each sign-in field on its own and keeps no state, so the caller has to run every check
 * its form needs.
 */
#include "login_screen.h"

#include <QRegularExpression>

namespace login_screen {

QString emailError(const QString& email) {
    // One "@", no white space, a dot after the "@" with text on both sides.
    static const QRegularExpression shape(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    return shape.match(email.trimmed()).hasMatch() ? QString() : QStringLiteral("Введите корректный адрес почты");
}

// The minimum applies to registration only: 7 characters pass at sign-in. 128 pass and 129 fail in
// both modes. The messages spell out both limits and must change with the constants.
QString passwordError(const QString& password, bool registration) {
    if (password.isEmpty()) return QStringLiteral("Введите пароль");
    if (registration && password.size() < kMinimumRegistrationPasswordLength) {
        return QStringLiteral("Минимальная длина — 8 символов");
    }
    if (password.size() > kMaximumPasswordLength) return QStringLiteral("Максимальная длина — 128 символов");
    return {};
}

QString confirmationError(const QString& confirmation, const QString& password) {
    return confirmation == password ? QString() : QStringLiteral("Пароли не совпадают");
}

QString verificationText(const QString& email) {
    return QStringLiteral("Мы отправили письмо на ") + email +
           QStringLiteral(". Перейдите по ссылке, затем вернитесь и войдите. Если ссылка открылась во встроенном "
                          "браузере почты, выберите «Открыть в браузере».");
}

}  // namespace login_screen
