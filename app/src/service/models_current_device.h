// This installation's VPN device binding: the bound device with its nodes,
// the devices that could be bound instead, and the routing hints that come
// with them.
#pragma once

#include "models_json.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class CurrentVpnNode {
    Q_GADGET
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString code READ code CONSTANT)
    Q_PROPERTY(bool eligible READ eligible CONSTANT)
    Q_PROPERTY(qint64 priority READ priority CONSTANT)
    Q_PROPERTY(bool canConnect READ canConnect CONSTANT)
public:
    static CurrentVpnNode fromJson(const Json& object);

    const QString& name() const { return _name; }
    const QString& code() const { return _code; }
    bool eligible() const { return _eligible; }
    qint64 priority() const { return _priority; }
    // The node's share link; it carries credentials, so it is not a QML property.
    const std::optional<QString>& uri() const { return _uri; }
    // Only an eligible node with a share link can be used for a tunnel.
    bool canConnect() const;

private:
    QString _name;
    QString _code;
    bool _eligible = false;
    qint64 _priority = 0;
    std::optional<QString> _uri;
};

class CurrentVpnDevice {
    Q_GADGET
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(QString platform READ platform CONSTANT)
    Q_PROPERTY(QVariantList nodes READ nodesVariant CONSTANT)
public:
    static CurrentVpnDevice fromJson(const Json& object);

    const QString& id() const { return _id; }
    const QString& label() const { return _label; }
    const QString& platform() const { return _platform; }
    // Nodes without a code are left out; order as received.
    const QList<CurrentVpnNode>& nodes() const { return _nodes; }
    QVariantList nodesVariant() const;

private:
    QString _id;
    QString _label = QStringLiteral("Устройство");
    QString _platform = QStringLiteral("other");
    QList<CurrentVpnNode> _nodes;
};

class CurrentVpnDeviceCandidate {
    Q_GADGET
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(QString platform READ platform CONSTANT)
public:
    static CurrentVpnDeviceCandidate fromJson(const Json& object);

    const QString& id() const { return _id; }
    const QString& label() const { return _label; }
    const QString& platform() const { return _platform; }

private:
    QString _id;
    QString _label = QStringLiteral("Устройство");
    QString _platform = QStringLiteral("other");
};

class CurrentVpnDeviceState {
    Q_GADGET
    Q_PROPERTY(bool bindingRequired READ bindingRequired CONSTANT)
    Q_PROPERTY(QVariant device READ deviceVariant CONSTANT)
    Q_PROPERTY(QVariantList candidates READ candidatesVariant CONSTANT)
    Q_PROPERTY(QVariant revision READ revisionVariant CONSTANT)
    Q_PROPERTY(QVariant updatedAt READ updatedAtVariant CONSTANT)
    Q_PROPERTY(QStringList directDomainSuffixes READ directDomainSuffixes CONSTANT)
public:
    static CurrentVpnDeviceState fromJson(const Json& object);

    bool bindingRequired() const { return _bindingRequired; }
    const std::optional<CurrentVpnDevice>& device() const { return _device; }
    // Devices without an id are left out; order as received.
    const QList<CurrentVpnDeviceCandidate>& candidates() const { return _candidates; }
    const std::optional<QString>& revision() const { return _revision; }
    const std::optional<QDateTime>& updatedAt() const { return _updatedAt; }
    const QStringList& directDomainSuffixes() const { return _directDomainSuffixes; }

    // The same state with other candidates; used when the list is narrowed
    // to the devices this computer may bind.
    CurrentVpnDeviceState withCandidates(QList<CurrentVpnDeviceCandidate> candidates) const;

    QVariant deviceVariant() const { return optionalVariant(_device); }
    QVariantList candidatesVariant() const;
    QVariant revisionVariant() const { return optionalVariant(_revision); }
    QVariant updatedAtVariant() const { return optionalVariant(_updatedAt); }

private:
    bool _bindingRequired = false;
    std::optional<CurrentVpnDevice> _device;
    QList<CurrentVpnDeviceCandidate> _candidates;
    std::optional<QString> _revision;
    std::optional<QDateTime> _updatedAt;
    QStringList _directDomainSuffixes;
};

// The service's list of domain suffixes that bypass the tunnel, made safe to
// put into the runtime configuration: strings only, trimmed, lower case,
// 1 to 253 characters, at most the first 256. Anything but an array gives
// an empty list.
QStringList cleanDirectDomainSuffixes(const Json& value);
