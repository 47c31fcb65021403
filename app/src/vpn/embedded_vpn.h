// The application's model of the embedded VPN: the state the native service
// reports, the nodes this computer's VPN device may use, the server choice,
// the live runtime statistics and the last error text. It turns a connect
// press into a runtime configuration and a request to the native service,
// waits for the outcome, polls statistics while connected, follows the
// service's node list and keeps the chosen server across runs.
//
// After each visible change it emits changed() exactly once; listeners run
// synchronously, in connection order. Everything runs on the one event loop;
// overlapping operations are ordered by `generation` (a connect that finds
// it changed after a wait gives up), one poll and one measurement at a time.
#pragma once

#include "embedded_vpn_platform.h"
#include "embedded_vpn_state.h"
#include "models_current_device.h"
#include "vpn_application_routing_model.h"
#include "vpn_runtime_snapshot.h"
#include "vpn_server_selection.h"
#include "vpn_server_selection_store.h"

#include <QCoroQmlTask>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class EmbeddedVpnStateCompleter;
class QTimer;

struct EmbeddedVpnControllerOptions {
    // How long a connect waits for the native side's verdict.
    std::chrono::milliseconds connectLimit{30'000};
    // Statistics polling period while connected.
    std::chrono::milliseconds pollPeriod{1'000};
    // How long a tunnel restart waits for the old tunnel to go down.
    std::chrono::milliseconds restartLimit{30'000};
    // The latency probe's sockets; tests measure through loopback.
    WindowsPhysicalSocket probeSocket = WindowsPhysicalSocket();
};

class EmbeddedVpnController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("EmbeddedVpnController is created once by the application's root.")

    // Optional values are an invalid QVariant (undefined in QML) when absent.
    Q_PROPERTY(EmbeddedVpnState state READ state NOTIFY changed)
    // The state by name ("connected", "permissionRequired"), for QML.
    Q_PROPERTY(QString stateName READ stateName NOTIFY changed)
    Q_PROPERTY(QVariant errorMessage READ errorMessageVariant NOTIFY changed)
    // Lists of EmbeddedVpnNodeOption.
    Q_PROPERTY(QVariantList nodes READ nodesVariant NOTIFY changed)
    Q_PROPERTY(QVariantList nodesSortedByPing READ nodesSortedByPingVariant NOTIFY changed)
    // "automatic" or "manual".
    Q_PROPERTY(QString selectionMode READ selectionModeName NOTIFY changed)
    Q_PROPERTY(QVariant selectedNodeCode READ selectedNodeCodeVariant NOTIFY changed)
    Q_PROPERTY(QVariant selectedNode READ selectedNodeVariant NOTIFY changed)
    Q_PROPERTY(VpnRuntimeSnapshot runtimeSnapshot READ runtimeSnapshot NOTIFY changed)
    Q_PROPERTY(bool isMeasuringPings READ isMeasuringPings NOTIFY changed)
    Q_PROPERTY(bool canConnect READ canConnect NOTIFY changed)
    Q_PROPERTY(bool applicationSelectionValid READ applicationSelectionValid NOTIFY changed)
    Q_PROPERTY(QVariant actualNode READ actualNodeVariant NOTIFY changed)
    Q_PROPERTY(QVariant connectedLatencyMs READ connectedLatencyMsVariant NOTIFY changed)
    Q_PROPERTY(QStringList directDomainSuffixes READ directDomainSuffixes NOTIFY changed)
    Q_PROPERTY(bool rulesRouting READ rulesRouting NOTIFY changed)

public:
    // The application's controller: the native service and the secure
    // storage through the host's channels. Subscribes to the state events
    // and starts loading the stored server choice at once.
    explicit EmbeddedVpnController(quorix::toolkit::BinaryMessenger& messenger,
                                   EmbeddedVpnControllerOptions options = EmbeddedVpnControllerOptions(),
                                   QObject* parent = nullptr);
    ~EmbeddedVpnController() override;

    MethodChannelEmbeddedVpnPlatform& platform() { return *_platform; }
    VezuziVpnServerSelectionStore& selectionStore() { return _selectionStore; }

    // Operations. None throws for a failure in normal use: the outcome is a
    // false result and a text in errorMessage; faults of our own code pass on.
    QCoro::Task<bool> connect();
    QCoro::Task<void> disconnect(bool force = false);
    QCoro::Task<void> synchronizeCurrentVpnState(std::optional<CurrentVpnDeviceState> deviceState);
    QCoro::Task<void> synchronizeAvailableNodes(QList<EmbeddedVpnNodeOption> newNodes, bool forceReconnect);
    QCoro::Task<bool> refreshNodePings();
    QCoro::Task<void> pollRuntimeNow();
    QCoro::Task<void> reconcileNativeState();
    QCoro::Task<void> shutdownSession();
    void setApplicationRouting(bool enabled, VpnApplicationRoutingMode mode, const QSet<QString>& packageIds);
    void setRulesRouting(bool value);
    QCoro::Task<bool> selectAutomatic();
    QCoro::Task<bool> selectManual(EmbeddedVpnNodeOption node);
    // Stops polling and the state events and releases the listeners; work
    // still in flight gives up at its next wait.
    void dispose();

    // What QML calls; each returns a task QML can .then() (with a boolean
    // where the operation has one).
    Q_INVOKABLE QCoro::QmlTask connectVpn();
    Q_INVOKABLE QCoro::QmlTask disconnectVpn(bool force = false);
    Q_INVOKABLE QCoro::QmlTask refreshPings();
    Q_INVOKABLE QCoro::QmlTask chooseAutomaticServer();
    // The node by its selectionKey; false when it is not in the list.
    Q_INVOKABLE QCoro::QmlTask chooseManualServer(const QString& selectionKey);
    // After a server list refresh: the session's CurrentVpnDeviceState, or
    // undefined when it has none.
    Q_INVOKABLE QCoro::QmlTask synchronizeDeviceState(const QVariant& deviceState);
    // Latency (or undefined) and its bucket name for the node with that key.
    Q_INVOKABLE QVariant latencyForKey(const QString& selectionKey) const;
    Q_INVOKABLE QString pingQualityForKey(const QString& selectionKey) const;

    // Fields.
    EmbeddedVpnState state() const { return _state; }
    QString stateName() const { return embeddedVpnStateName(_state); }
    const std::optional<QString>& errorMessage() const { return _errorMessage; }
    const QList<EmbeddedVpnNodeOption>& nodes() const { return _nodes; }
    VpnServerSelectionMode selectionMode() const { return _selectionMode; }
    const std::optional<QString>& selectedNodeCode() const { return _selectedNodeCode; }
    const std::optional<EmbeddedVpnNodeOption>& selectedNode() const { return _selectedNode; }
    const VpnRuntimeSnapshot& runtimeSnapshot() const { return _runtimeSnapshot; }
    bool isMeasuringPings() const { return _isMeasuringPings; }
    const QStringList& directDomainSuffixes() const { return _directDomainSuffixes; }
    bool rulesRouting() const { return _rulesRouting; }
    bool applicationRoutingEnabled() const { return _applicationRoutingEnabled; }
    VpnApplicationRoutingMode applicationRoutingMode() const { return _applicationRoutingMode; }
    const QSet<QString>& applicationPackageIds() const { return _applicationPackageIds; }
    std::uint64_t generation() const { return _generation; }
    bool isPolling() const { return _pollTimer != nullptr; }
    bool disposed() const { return _disposed; }

    // Derived values.
    bool canConnect() const;
    bool applicationSelectionValid() const;
    // The node carrying traffic; in manual mode only when it is the chosen one.
    std::optional<EmbeddedVpnNodeOption> actualNode() const;
    std::optional<int> connectedLatencyMs() const;
    std::optional<int> latencyFor(const EmbeddedVpnNodeOption& node) const;
    QList<EmbeddedVpnNodeOption> nodesSortedByPing() const;

    // The user text for a native error code.
    static QString _safePlatformMessage(const QString& code);
    // The built-in list of domain suffixes that bypass the tunnel.
    static QStringList defaultDirectDomainSuffixes();

Q_SIGNALS:
    void changed();

private:
    // One read of the runtime's figures, whether or not another is on its way.
    QCoro::Task<void> _pollRuntime();
    void _notify() { Q_EMIT changed(); }
    // The only place where `state` changes.
    void _applyState(EmbeddedVpnState newState);
    void _startPolling();
    void _stopPolling();
    QCoro::Task<void> _initialize();
    // The native state, or nothing when it cannot be read.
    static QCoro::Task<std::optional<EmbeddedVpnState>> _readNativeState(
        std::shared_ptr<MethodChannelEmbeddedVpnPlatform> platform);
    // "quorix-node-N" for the node's place in `nodes`; nothing when absent.
    std::optional<QString> _tagFor(const EmbeddedVpnNodeOption& node) const;
    // The node of a "quorix-node-N" tag.
    std::optional<EmbeddedVpnNodeOption> _nodeForTag(const std::optional<QString>& tag) const;
    void _restoreManualSelectionFromAvailableNodes();
    QCoro::Task<bool> _changeServerSelection(VpnServerSelectionMode mode, std::optional<EmbeddedVpnNodeOption> node);
    // Takes the tunnel down and up again with the current nodes and choices.
    // The old tunnel must have gone before a new connect is accepted.
    QCoro::Task<bool> _restartTunnel();
    std::optional<EmbeddedVpnNodeOption> _nodeForKey(const QString& selectionKey) const;

    QVariant errorMessageVariant() const;
    QVariantList nodesVariant() const;
    QVariantList nodesSortedByPingVariant() const;
    QString selectionModeName() const;
    QVariant selectedNodeCodeVariant() const;
    QVariant selectedNodeVariant() const;
    QVariant actualNodeVariant() const;
    QVariant connectedLatencyMsVariant() const;

    EmbeddedVpnControllerOptions _options;
    // Shared with the operations in flight, which may outlive this object.
    std::shared_ptr<MethodChannelEmbeddedVpnPlatform> _platform;
    VezuziVpnServerSelectionStore _selectionStore;

    EmbeddedVpnState _state = EmbeddedVpnState::disconnected;
    std::optional<QString> _errorMessage;
    QList<EmbeddedVpnNodeOption> _nodes;
    // Selection key to the first place it has in `_nodes`.
    QHash<QString, qsizetype> _nodeIndexByKey;
    VpnServerSelectionMode _selectionMode = VpnServerSelectionMode::automatic;
    std::optional<QString> _selectedNodeCode;
    std::optional<EmbeddedVpnNodeOption> _selectedNode;
    VpnRuntimeSnapshot _runtimeSnapshot;
    bool _isMeasuringPings = false;
    // The latency map was measured outside the tunnel: polls keep it instead
    // of the runtime's own figures.
    bool _latenciesMeasured = false;
    QStringList _directDomainSuffixes;
    bool _rulesRouting = true;
    bool _applicationRoutingEnabled = false;
    VpnApplicationRoutingMode _applicationRoutingMode = VpnApplicationRoutingMode::excludeSelected;
    QSet<QString> _applicationPackageIds;
    std::uint64_t _generation = 0;
    std::shared_ptr<EmbeddedVpnStateCompleter> _connectCompleter;
    // A connect's outcome counts only from states that arrive after the
    // native side accepted the request; anything earlier is the old session.
    bool _connectCompleterArmed = false;
    // Completed by the first state after "disconnecting" while a restart waits.
    std::shared_ptr<EmbeddedVpnStateCompleter> _teardownCompleter;
    std::unique_ptr<QTimer> _pollTimer;
    bool _pollInFlight = false;
    // Counts switches of the running tunnel's outbound. A poll answer read
    // before a switch describes the old route and is dropped.
    std::uint64_t _outboundSwitches = 0;
    // Counts the native side's state events. An answer to a state query is
    // older than any event that arrived while it was on its way, so it is
    // taken only when none did.
    std::uint64_t _nativeStateEvents = 0;
    bool _disposed = false;
    std::unique_ptr<quorix::toolkit::EventSubscription> _stateSubscription;
};
