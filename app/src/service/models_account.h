// Account-level records read from the service: the user, the service's own
// status, the tariffs on sale and the signed-in mobile sessions.
#pragma once

#include "models_json.h"

#include <QObject>
#include <QString>

// A plain value type: Q_GADGET makes the property readable through Qt's meta-object system without
// the cost and copy ban of a QObject. CONSTANT holds because there is no setter.
class AccountUser {
    Q_GADGET
    Q_PROPERTY(QString email READ email CONSTANT)
public:
    // Has to be spelled out, since declaring the constructor below removes the implicit one. It
    // gives a user with an empty address.
    AccountUser() = default;
    explicit AccountUser(QString email) : _email(std::move(email)) {}
    static AccountUser fromJson(const Json& object);

    const QString& email() const { return _email; }
    // Compares the address, the only field, exactly and with case. A field added later is included
    // automatically.
    friend bool operator==(const AccountUser&, const AccountUser&) = default;

private:
    QString _email;
};

class ServiceStatus {
    Q_GADGET
    Q_PROPERTY(QString status READ status CONSTANT)
    Q_PROPERTY(qint64 activeNodes READ activeNodes CONSTANT)
public:
    static ServiceStatus fromJson(const Json& object);

    const QString& status() const { return _status; }
    qint64 activeNodes() const { return _activeNodes; }

private:
    // Stands until the service sends a status text, so an answer without one reads as unavailable
    // rather than blank.
    QString _status = QStringLiteral("unavailable");
    qint64 _activeNodes = 0;
};

// Filled only by fromJson, which as a static member can write the private fields; other code gets
// read access.
class TariffSummary {
    Q_GADGET
    Q_PROPERTY(QString code READ code CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(qint64 priceMinor READ priceMinor CONSTANT)
    Q_PROPERTY(QString currency READ currency CONSTANT)
    Q_PROPERTY(qint64 deviceLimit READ deviceLimit CONSTANT)
    Q_PROPERTY(bool isTrial READ isTrial CONSTANT)
public:
    static TariffSummary fromJson(const Json& object);

    const QString& code() const { return _code; }
    const QString& name() const { return _name; }
    // Price in minor currency units (kopecks for RUB).
    qint64 priceMinor() const { return _priceMinor; }
    const QString& currency() const { return _currency; }
    qint64 deviceLimit() const { return _deviceLimit; }
    bool isTrial() const { return _isTrial; }

private:
    QString _code;
    QString _name;
    qint64 _priceMinor = 0;
    // Used when the answer names no currency, so a price is never left without one by a missing
    // field.
    QString _currency = QStringLiteral("RUB");
    qint64 _deviceLimit = 0;
    bool _isTrial = false;
};

class MobileSessionSummary {
    Q_GADGET
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString deviceName READ deviceName CONSTANT)
    Q_PROPERTY(QString platform READ platform CONSTANT)
    Q_PROPERTY(bool isCurrent READ isCurrent CONSTANT)
public:
    static MobileSessionSummary fromJson(const Json& object);

    const QString& id() const { return _id; }
    const QString& deviceName() const { return _deviceName; }
    const QString& platform() const { return _platform; }
    bool isCurrent() const { return _isCurrent; }

private:
    QString _id;
    // Shown to the user when the service gives the session no name, which is why it is a Russian
    // text while the platform fallback is a plain code.
    QString _deviceName = QStringLiteral("Мобильное устройство");
    QString _platform = QStringLiteral("other");
    bool _isCurrent = false;
};
