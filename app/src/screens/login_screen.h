// The sign-in form's rules: validation messages (empty when a field is
// fine) and the verification view's text. The QML reads them through
// LoginForm.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace login_screen {

inline constexpr int kMinimumRegistrationPasswordLength = 8;
inline constexpr int kMaximumPasswordLength = 128;

QString emailError(const QString& email);
// Lengths count UTF-16 code units of the untrimmed text.
QString passwordError(const QString& password, bool registration);
QString confirmationError(const QString& confirmation, const QString& password);
QString verificationText(const QString& email);

}  // namespace login_screen

class LoginForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static QString emailError(const QString& email) { return login_screen::emailError(email); }
    Q_INVOKABLE static QString passwordError(const QString& password, bool registration) {
        return login_screen::passwordError(password, registration);
    }
    Q_INVOKABLE static QString confirmationError(const QString& confirmation, const QString& password) {
        return login_screen::confirmationError(confirmation, password);
    }
    Q_INVOKABLE static QString verificationText(const QString& email) { return login_screen::verificationText(email); }
};
