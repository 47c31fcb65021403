// The user's VPN settings: automatic connect after start (the only one kept
// across runs), routing by rules or globally, TUN mode, and the
// per-application routing choice. The application's root listens to it and
// forwards every change to the VPN controller.
//
// After each visible change it emits changed() exactly once; listeners run
// synchronously, in connection order.
#pragma once

#include "async_outcome.h"
#include "vpn_application_routing.h"
#include "vpn_application_routing_model.h"
#include "vpn_preferences_store.h"

#include <QCoroQmlTask>
#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <optional>

namespace quorix::toolkit {
class BinaryMessenger;
}

class VpnPreferencesController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("VpnPreferencesController is created once by the application's root.")

    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY changed)
    Q_PROPERTY(bool tunEnabled READ tunEnabled NOTIFY changed)
    // "rules" or "global".
    Q_PROPERTY(QString routingMode READ routingModeName NOTIFY changed)
    Q_PROPERTY(bool autoConnect READ autoConnect NOTIFY changed)
    Q_PROPERTY(bool applicationRoutingEnabled READ applicationRoutingEnabled NOTIFY changed)
    // "excludeSelected" or "includeSelected".
    Q_PROPERTY(QString applicationRoutingMode READ applicationRoutingModeName NOTIFY changed)

public:
    // The application's preferences, stored through the host's secure storage.
    explicit VpnPreferencesController(quorix::toolkit::BinaryMessenger& messenger, QObject* parent = nullptr);
    explicit VpnPreferencesController(VezuziVpnPreferencesStore store, QObject* parent = nullptr);

    // Reads the stored auto-connect choice once; every call awaits that same
    // reading. A storage failure reads as false. Whatever happens, the
    // controller ends up initialised and notifies; faults of our own code are
    // passed on after that.
    QCoro::Task<void> initialize();

    // Shows the new value at once, then saves it; when the save fails and
    // the user has not changed the value again meanwhile, the switch goes
    // back to what the storage holds (a second notification).
    QCoro::Task<void> setAutoConnect(bool value);
    // For this run only; nothing is saved.
    void setRoutingMode(VpnRoutingMode mode);
    Q_INVOKABLE void setTunEnabled(bool value);

    // What QML calls: the routing mode by its name ("rules" or "global";
    // other texts are ignored), and the auto-connect switch, whose save QML
    // may wait for or leave to run on.
    Q_INVOKABLE void selectRoutingMode(const QString& mode);
    Q_INVOKABLE QCoro::QmlTask changeAutoConnect(bool value);

    bool isInitialized() const { return _isInitialized; }
    bool tunEnabled() const { return _tunEnabled; }
    VpnRoutingMode routingMode() const { return _routingMode; }
    bool autoConnect() const { return _autoConnect; }
    bool applicationRoutingEnabled() const { return _applicationRouting.enabled; }
    VpnApplicationRoutingMode applicationRoutingMode() const { return _applicationRouting.mode; }
    const QSet<QString>& selectedApplicationPackageIds() const { return _applicationRouting.selectedPackageIds; }
    const QSet<QString>& customStandardApplicationPackageIds() const {
        return _applicationRouting.customStandardPackageIds;
    }
    QSet<QString> standardApplicationPackageIds() const { return _applicationRouting.standardPackageIds(); }
    QSet<QString> includedApplicationPackageIds() const { return _applicationRouting.includedPackageIds(); }
    QSet<QString> excludedApplicationPackageIds() const { return _applicationRouting.excludedPackageIds(); }

    QString routingModeName() const;
    QString applicationRoutingModeName() const;

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> _load();

    VezuziVpnPreferencesStore _store;
    std::optional<SharedOutcome<void>> _initialization;

    bool _isInitialized = false;
    bool _tunEnabled = true;
    VpnRoutingMode _routingMode = VpnRoutingMode::rules;
    bool _autoConnect = false;
    // What the storage was last seen to hold (read or written successfully).
    bool _storedAutoConnect = false;
    // Counts the user's auto-connect changes, so that a late save failure or
    // a late read never overrides a newer choice.
    std::uint64_t _autoConnectChanges = 0;
    // Nothing in this program changes it after construction.
    VpnApplicationRouting _applicationRouting;
};
