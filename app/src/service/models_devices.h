// The account's VPN devices, its profiles and the two kinds of access (paid
// and trial), as the devices overview and the profiles list report them.
#pragma once

#include "models_json.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// A read-only snapshot of one device: there are no setters, so the properties can be CONSTANT and
// a change means reading a new object. The two raw addresses are plain C++ getters; QML sees just
// the one chosen by externalClientUrl().
class VpnDeviceSummary {
    Q_GADGET
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(QString platform READ platform CONSTANT)
    Q_PROPERTY(QString state READ state CONSTANT)
    Q_PROPERTY(bool usable READ usable CONSTANT)
    Q_PROPERTY(QStringList nodeNames READ nodeNames CONSTANT)
    Q_PROPERTY(QVariant externalClientUrl READ externalClientUrlVariant CONSTANT)
public:
    // Defined in the .cpp and instantiated there for Json and JsonTree; a third document type
    // needs its own instantiation.
    template <JsonDocument J>
    static VpnDeviceSummary fromJson(const J& object);

    const QString& id() const { return _id; }
    const QString& label() const { return _label; }
    const QString& platform() const { return _platform; }
    const QString& state() const { return _state; }
    bool usable() const { return _usable; }
    const QStringList& nodeNames() const { return _nodeNames; }
    // As received: unset when the field is missing or not a string, but possibly blank or padded.
    // Use externalClientUrl() for an address that is trimmed and not empty.
    const std::optional<QString>& subscriptionUrl() const { return _subscriptionUrl; }
    const std::optional<QString>& hiddifyUrl() const { return _hiddifyUrl; }
    // The address handed to an external VPN client: the subscription address,
    // else the Hiddify one, trimmed; none when both are blank.
    std::optional<QString> externalClientUrl() const;
    // Worked out anew at each read from the two stored addresses, so there is no third copy to
    // keep in step.
    QVariant externalClientUrlVariant() const { return optionalVariant(externalClientUrl()); }

private:
    // Stays empty when the service sends no text id; the device is kept in the overview all the
    // same.
    QString _id;
    // Shown when the label is missing or not a string. An empty string from the service is
    // accepted and replaces it.
    QString _label = QStringLiteral("Устройство");
    QString _platform = QStringLiteral("other");
    // The starting values lean to the cautious side: a device whose state and "usable" flag cannot
    // be read is shown as unavailable and not usable.
    QString _state = QStringLiteral("unavailable");
    bool _usable = false;
    // Nodes without a usable name or code are skipped, so an index here need not match the
    // position in the service's node list.
    QStringList _nodeNames;
    std::optional<QString> _subscriptionUrl;
    std::optional<QString> _hiddifyUrl;
};

// Flattens a profile: the label, id and platform come from its nested "device" object and the node
// name from its nested "node", while the rest are the profile's own fields.
class VpnProfileSummary {
    Q_GADGET
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString status READ status CONSTANT)
    Q_PROPERTY(bool usable READ usable CONSTANT)
    Q_PROPERTY(QString deviceLabel READ deviceLabel CONSTANT)
    Q_PROPERTY(QString nodeName READ nodeName CONSTANT)
    Q_PROPERTY(QString deviceId READ deviceId CONSTANT)
    Q_PROPERTY(QString devicePlatform READ devicePlatform CONSTANT)
public:
    // Takes Json alone, unlike the template readers of the other classes here.
    static VpnProfileSummary fromJson(const Json& object);

    const QString& id() const { return _id; }
    const QString& status() const { return _status; }
    bool usable() const { return _usable; }
    const QString& deviceLabel() const { return _deviceLabel; }
    const QString& nodeName() const { return _nodeName; }
    const QString& deviceId() const { return _deviceId; }
    const QString& devicePlatform() const { return _devicePlatform; }

private:
    QString _id;
    QString _status = QStringLiteral("unknown");
    bool _usable = false;
    QString _deviceLabel = QStringLiteral("Устройство");
    QString _nodeName = QStringLiteral("Узел");
    // Empty when unknown. Neither this nor the platform below gets a placeholder, so a caller can
    // tell that the device did not report them.
    QString _deviceId;
    QString _devicePlatform;
};

// Each field is optional on its own, because the service may report some and leave out others.
// Unset means not reported or not readable.
class PaidViziduSummary {
    Q_GADGET
    Q_PROPERTY(QVariant validUntil READ validUntilVariant CONSTANT)
    Q_PROPERTY(QVariant deviceLimit READ deviceLimitVariant CONSTANT)
    Q_PROPERTY(QVariant usedDevices READ usedDevicesVariant CONSTANT)
    Q_PROPERTY(QVariant freeDevices READ freeDevicesVariant CONSTANT)
    Q_PROPERTY(QVariant tariffName READ tariffNameVariant CONSTANT)
public:
    template <JsonDocument J>
    static PaidViziduSummary fromJson(const J& object);

    const std::optional<QDateTime>& validUntil() const { return _validUntil; }
    const std::optional<qint64>& deviceLimit() const { return _deviceLimit; }
    const std::optional<qint64>& usedDevices() const { return _usedDevices; }
    const std::optional<qint64>& freeDevices() const { return _freeDevices; }
    const std::optional<QString>& tariffName() const { return _tariffName; }

    QVariant validUntilVariant() const { return optionalVariant(_validUntil); }
    QVariant deviceLimitVariant() const { return optionalVariant(_deviceLimit); }
    QVariant usedDevicesVariant() const { return optionalVariant(_usedDevices); }
    QVariant freeDevicesVariant() const { return optionalVariant(_freeDevices); }
    QVariant tariffNameVariant() const { return optionalVariant(_tariffName); }

private:
    std::optional<QDateTime> _validUntil;
    // An unset limit is not a limit of 0; test the optional before comparing it with the used
    // count.
    std::optional<qint64> _deviceLimit;
    std::optional<qint64> _usedDevices;
    // Read from the answer, not computed as limit minus used, so the three numbers need not add
    // up.
    std::optional<qint64> _freeDevices;
    std::optional<QString> _tariffName;
};

// The end date and the remaining seconds are read independently and neither is derived from the
// other, so either can be set without the other.
class TrialViziduSummary {
    Q_GADGET
    Q_PROPERTY(QVariant expiresAt READ expiresAtVariant CONSTANT)
    Q_PROPERTY(QVariant remainingSeconds READ remainingSecondsVariant CONSTANT)
public:
    template <JsonDocument J>
    static TrialViziduSummary fromJson(const J& object);

    const std::optional<QDateTime>& expiresAt() const { return _expiresAt; }
    const std::optional<qint64>& remainingSeconds() const { return _remainingSeconds; }
    QVariant expiresAtVariant() const { return optionalVariant(_expiresAt); }
    QVariant remainingSecondsVariant() const { return optionalVariant(_remainingSeconds); }

private:
    std::optional<QDateTime> _expiresAt;
    // The value at the time of the answer; nothing in this class counts it down.
    std::optional<qint64> _remainingSeconds;
};

// Combines the device list with the account's access. The flags are copied from the answer and are
// not checked against the optional objects, so code that needs a trial or paid object must test
// that optional rather than a flag.
class VpnDevicesOverview {
    Q_GADGET
    Q_PROPERTY(QVariantList devices READ devicesVariant CONSTANT)
    Q_PROPERTY(qint64 activeCount READ activeCount CONSTANT)
    Q_PROPERTY(bool trialUsed READ trialUsed CONSTANT)
    Q_PROPERTY(bool hasPaidVizidu READ hasPaidVizidu CONSTANT)
    Q_PROPERTY(bool trialAvailable READ trialAvailable CONSTANT)
    Q_PROPERTY(QVariant trial READ trialVariant CONSTANT)
    Q_PROPERTY(QVariant paidVizidu READ paidViziduVariant CONSTANT)
public:
    template <JsonDocument J>
    static VpnDevicesOverview fromJson(const J& object);

    const QList<VpnDeviceSummary>& devices() const { return _devices; }
    // The service's own number, not a count of devices(), so the two may differ.
    qint64 activeCount() const { return _activeCount; }
    bool trialUsed() const { return _trialUsed; }
    bool hasPaidVizidu() const { return _hasPaidVizidu; }
    bool trialAvailable() const { return _trialAvailable; }
    const std::optional<TrialViziduSummary>& trial() const { return _trial; }
    // Unset when "paid_vizidu" is missing or an empty object, whatever hasPaidVizidu() says.
    const std::optional<PaidViziduSummary>& paidVizidu() const { return _paidVizidu; }

    // Builds a new list of copies on each call; code that loops over the devices should fetch it
    // once.
    QVariantList devicesVariant() const;
    QVariant trialVariant() const { return optionalVariant(_trial); }
    QVariant paidViziduVariant() const { return optionalVariant(_paidVizidu); }

private:
    QList<VpnDeviceSummary> _devices;
    qint64 _activeCount = 0;
    bool _trialUsed = false;
    bool _hasPaidVizidu = false;
    bool _trialAvailable = false;
    std::optional<TrialViziduSummary> _trial;
    std::optional<PaidViziduSummary> _paidVizidu;
};

// The overview a screen hands back from QML, when the value holds one.
inline std::optional<VpnDevicesOverview> devicesOverviewFrom(const QVariant& value) {
    // An undefined value or one of another type gives no overview instead of a default-constructed
    // one, which would look like an account without devices.
    if (!value.isValid() || !value.canConvert<VpnDevicesOverview>()) return std::nullopt;
    return value.value<VpnDevicesOverview>();
}

// Which object of a devices overview describes the trial access, if any:
// the explicit "trial_vizidu", else the current "subscription", else the
// subscription of the first item whose tariff is a trial.
template <JsonDocument J>
std::optional<TrialViziduSummary> selectTrialVizidu(const J& overview);
