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
//
// A tunnel that was up and ends without being asked to (the helper or the
// runtime ended, the tunnel failed) is brought back by itself: a few tries
// with growing pauses, given up at the user's disconnect, at sign-out and
// when the system's elevation prompt is refused.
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
#include <QDeadlineTimer>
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
    // The pause before each try to bring back a tunnel that dropped: one try
    // per entry. Short at first (a runtime that crashed comes back at once),
    // longer later (a network that is away needs time).
    QList<std::chrono::milliseconds> reconnectPauses{std::chrono::seconds(2), std::chrono::seconds(10),
                                                     std::chrono::seconds(30)};
};

// Why the VPN changed without the user asking, for the desktop's
// notifications (never with a node, an address or a link in it).
enum class EmbeddedVpnEvent {
    droppedReconnecting,  // a tunnel that was up ended; tries to bring it back follow
    dropped,              // a tunnel that was up ended and nothing can bring it back
    restored,             // a try brought the tunnel back
    reconnectGaveUp,      // every try failed; the tunnel stays down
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
    // The try under way (or waited for) of bringing back a dropped tunnel,
    // from 1; 0 when none is.
    Q_PROPERTY(int reconnectAttempt READ reconnectAttempt NOTIFY changed)
    Q_PROPERTY(int reconnectAttempts READ reconnectAttempts CONSTANT)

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
    // After the computer woke up or the default route changed: looks at the
    // tunnel now instead of at the next poll, and brings it back when it is
    // gone. Only while connected.
    QCoro::Task<void> checkTunnelNow();
    // Stops bringing back a dropped tunnel (the user disconnected from
    // somewhere the controller does not see, such as the tray).
    void cancelReconnect();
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
    int reconnectAttempt() const { return _reconnectAttempt; }
    int reconnectAttempts() const { return static_cast<int>(_options.reconnectPauses.size()); }
    bool isReconnecting() const { return _reconnectAttempt > 0; }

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
    // Emitted after the change it describes has been notified.
    void vpnEvent(EmbeddedVpnEvent event);

private:
    // How a connect ended.
    enum class ConnectOutcome {
        connected,   // the tunnel is up
        declined,    // the system's elevation prompt was refused
        failed,      // any other failure; the text is in errorMessage
        superseded,  // a disconnect, sign-out or newer connect came first
    };
    QCoro::Task<ConnectOutcome> _connect();
    // disconnect() without giving up a reconnect.
    QCoro::Task<void> _disconnect(bool force);
    // Brings back a tunnel that ended by itself; `tearDownFirst` when the
    // native side still holds a session that no longer works.
    QCoro::Task<void> _reconnect(std::uint64_t run, bool tearDownFirst);
    // Waits for a session that is ending to be gone (completed by the first
    // state after "disconnecting"); false when this controller went away.
    QCoro::Task<bool> _waitForTeardown(std::shared_ptr<EmbeddedVpnStateCompleter> teardown);
    // A tunnel that was up has ended without being asked to.
    void _onUnexpectedEnd(bool tearDownFirst);
    // Every try failed: the tunnel stays down and the card says so.
    void _giveUpReconnect();
    // One read of the runtime's figures, whether or not another is on its
    // way; false when the runtime did not answer.
    QCoro::Task<bool> _pollRuntime();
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
    // Bringing back a dropped tunnel: the try under way (0: none) and the
    // run it belongs to; a new run or a cancel makes the old one give up.
    int _reconnectAttempt = 0;
    std::uint64_t _reconnectRun = 0;
    // Tries used since the tunnel last stayed up, and until when a tunnel a
    // try brought back does not count as stable yet.
    int _triesSinceStable = 0;
    std::optional<QDeadlineTimer> _restoredAt;
    // The pause before the next try; completed early when it is cancelled.
    std::shared_ptr<EmbeddedVpnStateCompleter> _reconnectPause;
    std::unique_ptr<quorix::toolkit::EventSubscription> _stateSubscription;
};
