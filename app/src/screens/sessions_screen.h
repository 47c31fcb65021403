// What the sessions screen decides: which notice the list shows, each
// session's icon and subtitle, whether it can be ended from here, the
// confirmations of the three ways of ending sessions and the message after
// one. The QML reads them through SessionsScreenModel.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace sessions_screen {

// The notice below the error: none, the empty list of a mobile session, or
// the word that a session of any other mode has nothing to manage here.
QString listNotice(bool mobileMode, bool isLoading, int sessionCount);

QString sessionIcon(bool isCurrent);
QString sessionSubtitle(const QString& platform, bool isCurrent);
// The session this computer signed in with cannot be ended on its own.
bool canEnd(bool isCurrent);

struct Confirmation {
    QString title;
    QString text;
    QString confirmLabel;
    bool destructive = false;
    // Shown once the change went through; empty when nothing is said (ending
    // every session signs this computer out as well).
    QString successMessage;
};

Confirmation revokeConfirmation(const QString& deviceName);
Confirmation logoutOthersConfirmation();
Confirmation logoutAllConfirmation();

// The snack bar after an action: its own text, else the service's message,
// else a plain word that it did not work.
QString resultMessage(const std::optional<QString>& text, const std::optional<QString>& sessionsError);

}  // namespace sessions_screen

class SessionsScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static QString listNotice(bool mobileMode, bool isLoading, int sessionCount) {
        return sessions_screen::listNotice(mobileMode, isLoading, sessionCount);
    }
    Q_INVOKABLE static QString sessionIcon(bool isCurrent) { return sessions_screen::sessionIcon(isCurrent); }
    Q_INVOKABLE static QString sessionSubtitle(const QString& platform, bool isCurrent) {
        return sessions_screen::sessionSubtitle(platform, isCurrent);
    }
    Q_INVOKABLE static bool canEnd(bool isCurrent) { return sessions_screen::canEnd(isCurrent); }
    // {title, text, confirmLabel, destructive, successMessage}; `action` is
    // "revoke", "others" or "all".
    Q_INVOKABLE static QVariantMap confirmation(const QString& action, const QString& deviceName = QString());
    // `text` and `sessionsError` may be undefined.
    Q_INVOKABLE static QString resultMessage(const QVariant& text, const QVariant& sessionsError);
};
