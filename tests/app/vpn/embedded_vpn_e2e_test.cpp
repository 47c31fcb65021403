// The VPN controller against the real native side in one process: the
// channel and session manager start the real helper program, which checks
// and runs the runtime stand-in with the configuration the controller built
// for loopback node servers. After every test nothing started from the
// test's folder may still run.
#include "runtime_stub_harness.h"
#include "tests/support/build_tree_path.h"
#include "support/embedded_vpn_native_rig.h"
#include "tests/support/await_task.h"

#include <QElapsedTimer>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

using quorix::testing::awaitTask;
using quorix::testing::EmbeddedVpnStack;
using quorix::testing::loopbackDeviceState;
using quorix::testing::NativeVpnFolder;
using runtime_stub_test::GreetingNode;

namespace {

// Time limits, not waits, except the stabilization wait after the start.
// The check limit leaves a sanitizer build's stand-in room.
const std::string kTimings = "check=5000,stabilization=300,forced=1000,orderly=3000,attempts=40,retry=50";

const QString kAutomaticTag = QStringLiteral("quorix-auto");

}  // namespace

class EmbeddedVpnE2eTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        _folder = std::make_unique<NativeVpnFolder>(QString::fromStdString(quorix::testing::BuildTreePath(QUORIX_TEST_HELPER_HOST)),
                                                    QString::fromStdString(quorix::testing::BuildTreePath(QUORIX_TEST_RUNTIME_STUB)));
        QVERIFY(_folder->isValid());
        _nodes.clear();
        for (int i = 0; i < 3; ++i) _nodes.push_back(std::make_unique<GreetingNode>());
    }

    void cleanup() {
        // Ends any session and waits for the manager's worker.
        _stack.reset();
        if (!QTest::qWaitFor([this] { return _folder->leftRunning().empty(); }, 10000)) {
            for (const auto& process : _folder->leftRunning()) {
                QTest::qFail(qPrintable(QStringLiteral("left running: %1 (pid %2)")
                                            .arg(QString::fromStdString(process.program))
                                            .arg(process.pid)),
                             __FILE__, __LINE__);
                ::kill(process.pid, SIGKILL);
            }
        }
        _nodes.clear();
        const std::string reports = _folder->sanitizerReports();
        _folder.reset();
        QVERIFY2(reports.empty(), reports.c_str());
    }

    void connectsReportsStatisticsSwitchesNodesAndDisconnects() {
        QVERIFY(start(_folder->managerOptions(kTimings)));
        EmbeddedVpnController& vpn = _stack->controller();
        awaitTask(vpn.synchronizeCurrentVpnState(loopbackDeviceState(ports())));
        QCOMPARE(vpn.nodes().size(), 3);
        QVERIFY(vpn.canConnect());

        // Latency outside the tunnel, through loopback as the physical interface.
        QVERIFY(awaitTask(vpn.refreshNodePings()));
        for (const EmbeddedVpnNodeOption& node : vpn.nodes()) QVERIFY2(vpn.latencyFor(node), qPrintable(node.toString()));
        const VpnRuntimeSnapshot::LatencyMap measured = vpn.runtimeSnapshot().nodeLatencyMs();

        QVERIFY(awaitTask(vpn.connect(), 60000));
        QCOMPARE(vpn.state(), EmbeddedVpnState::connected);
        QVERIFY(!vpn.errorMessage());
        QVERIFY(vpn.isPolling());
        QVERIFY(_stack->manager().GetState() == quorix::WindowsVpnState::connected);

        // Statistics keep coming while connected, each with a longer connected time.
        std::vector<VpnRuntimeSnapshot> snapshots;
        const auto listening = QObject::connect(&vpn, &EmbeddedVpnController::changed, [&] {
            const VpnRuntimeSnapshot& now = vpn.runtimeSnapshot();
            if (now.trafficAvailable() &&
                (snapshots.empty() || now.connectedDuration() > snapshots.back().connectedDuration())) {
                snapshots.push_back(now);
            }
        });
        QVERIFY(QTest::qWaitFor([&] { return snapshots.size() >= 3; }, 20000));
        QObject::disconnect(listening);
        QCOMPARE(snapshots.back().routeSelectionTag(), std::optional(kAutomaticTag));
        // Latencies measured outside the tunnel win over the runtime's own.
        QCOMPARE(snapshots.back().nodeLatencyMs(), measured);

        // The runtime's URL test has picked one of our nodes.
        QVERIFY(QTest::qWaitFor([&] { return vpn.actualNode().has_value(); }, 20000));
        QVERIFY(vpn.nodes().contains(*vpn.actualNode()));
        QVERIFY(vpn.connectedLatencyMs().has_value());

        // Pinning a node switches the runtime's selector and is kept.
        const EmbeddedVpnNodeOption second = vpn.nodes()[1];
        QVERIFY(awaitTask(vpn.selectManual(second)));
        QCOMPARE(routeSelection(), std::optional(QStringLiteral("quorix-node-2")));
        QVERIFY(QTest::qWaitFor([&] { return vpn.actualNode() == second; }, 10000));
        QCOMPARE(vpn.selectedNodeCode(), std::optional(QStringLiteral("node-2")));
        QCOMPARE(_stack->storage().values[VezuziVpnServerSelectionStore::kModeKey], std::string("manual"));
        QCOMPARE(_stack->storage().values[VezuziVpnServerSelectionStore::kNodeKey], std::string("node-2"));

        QVERIFY(awaitTask(vpn.selectAutomatic()));
        QCOMPARE(routeSelection(), std::optional(kAutomaticTag));
        QCOMPARE(vpn.selectionMode(), VpnServerSelectionMode::automatic);
        QVERIFY(QTest::qWaitFor([&] { return vpn.actualNode().has_value(); }, 10000));
        QCOMPARE(vpn.state(), EmbeddedVpnState::connected);

        awaitTask(vpn.disconnect());
        QVERIFY(QTest::qWaitFor([&] { return vpn.state() == EmbeddedVpnState::disconnected; }, 30000));
        QVERIFY(!vpn.isPolling());
        QVERIFY(!vpn.errorMessage());
        QVERIFY(!vpn.runtimeSnapshot().trafficAvailable());
        QVERIFY(!vpn.actualNode());
        QVERIFY(_stack->manager().GetState() == quorix::WindowsVpnState::disconnected);
        QVERIFY(vpn.canConnect());
    }

    void changedNodeListWhileConnectedRestartsTheTunnel() {
        QVERIFY(start(_folder->managerOptions(kTimings)));
        EmbeddedVpnController& vpn = _stack->controller();
        awaitTask(vpn.synchronizeCurrentVpnState(loopbackDeviceState(ports())));
        QVERIFY(awaitTask(vpn.connect(), 60000));
        const auto firstRuntime = runtimeProcesses();
        QCOMPARE(firstRuntime.size(), std::size_t(1));

        QStringList states;
        const auto listening = QObject::connect(&vpn, &EmbeddedVpnController::changed, [&] {
            if (states.isEmpty() || states.last() != vpn.stateName()) states.append(vpn.stateName());
        });
        QList<quint16> fewer = ports();
        fewer.removeLast();
        awaitTask(vpn.synchronizeCurrentVpnState(loopbackDeviceState(fewer)), 90000);
        QObject::disconnect(listening);
        // The new list is shown first, then the tunnel goes down and up again.
        const QStringList expected{QStringLiteral("connected"), QStringLiteral("disconnecting"),
                                   QStringLiteral("disconnected"), QStringLiteral("connecting"),
                                   QStringLiteral("connected")};
        QCOMPARE(states, expected);
        QCOMPARE(vpn.nodes().size(), 2);
        QVERIFY(!vpn.errorMessage());

        // A new runtime with the two-node configuration took the old one's place.
        const auto secondRuntime = runtimeProcesses();
        QCOMPARE(secondRuntime.size(), std::size_t(1));
        QVERIFY(secondRuntime.front().pid != firstRuntime.front().pid);
        QCOMPARE(awaitTask(vpn.platform().getRuntimeSnapshot()).nodeLatencyMs().keys(),
                 (QList<QString>{QStringLiteral("quorix-node-1"), QStringLiteral("quorix-node-2")}));
    }

    void runtimeEndingByItselfLeavesTheControllerInError() {
        QVERIFY(start(_folder->managerOptions(kTimings, {{"QUORIX_RUNTIME_STUB_EXIT_AFTER_MS", "2500"}})));
        EmbeddedVpnController& vpn = _stack->controller();
        awaitTask(vpn.synchronizeCurrentVpnState(loopbackDeviceState(ports())));
        QVERIFY(awaitTask(vpn.connect(), 60000));
        QVERIFY(vpn.isPolling());

        QVERIFY(QTest::qWaitFor([&] { return vpn.state() != EmbeddedVpnState::connected; }, 30000));
        // The native side reports the lost session as a bare "error" event:
        // the controller shows the state but has no text of its own for it.
        QCOMPARE(vpn.state(), EmbeddedVpnState::error);
        QCOMPARE(vpn.errorMessage(), std::optional<QString>());
        QVERIFY(!vpn.isPolling());
        QVERIFY(_stack->manager().GetState() == quorix::WindowsVpnState::error);
        QVERIFY(vpn.canConnect());
        // The helper leaves with its runtime, without a disconnect.
        QVERIFY(QTest::qWaitFor([this] { return _folder->leftRunning().empty(); }, 20000));
    }

    // With no measurement outside the tunnel, the shown latencies are the
    // runtime's and follow its URL tests: a node that stops answering loses
    // its figure.
    void runtimeLatenciesFollowTheRuntimesTests() {
        QVERIFY(start(_folder->managerOptions(kTimings, {{"QUORIX_RUNTIME_STUB_URLTEST_INTERVAL_MS", "300"}})));
        EmbeddedVpnController& vpn = _stack->controller();
        awaitTask(vpn.synchronizeCurrentVpnState(loopbackDeviceState(ports())));
        QVERIFY(awaitTask(vpn.connect(), 60000));
        const EmbeddedVpnNodeOption first = vpn.nodes()[0];
        QVERIFY(QTest::qWaitFor([&] { return vpn.latencyFor(first).has_value(); }, 10000));
        _nodes[0].reset();  // node 1 stops answering
        QVERIFY(QTest::qWaitFor([&] {
            return !awaitTask(vpn.platform().getRuntimeSnapshot()).nodeLatencyMs().value(QStringLiteral("quorix-node-1"));
        }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return !vpn.latencyFor(first).has_value(); }, 5000));
    }

    // The connected time counts from the tunnel being up, not from the
    // request: the helper's check and stabilization wait are not part of it.
    void connectedTimeStartsWhenTheTunnelIsUp() {
        QVERIFY(start(_folder->managerOptions("check=5000,stabilization=1800,forced=1000,orderly=3000,attempts=40,retry=50")));
        EmbeddedVpnController& vpn = _stack->controller();
        awaitTask(vpn.synchronizeCurrentVpnState(loopbackDeviceState(ports())));
        QElapsedTimer sinceConnected;
        QObject::connect(&vpn, &EmbeddedVpnController::changed, [&] {
            if (vpn.state() == EmbeddedVpnState::connected && !sinceConnected.isValid()) sinceConnected.start();
        });
        QVERIFY(awaitTask(vpn.connect(), 60000));
        QVERIFY(QTest::qWaitFor([&] { return vpn.runtimeSnapshot().trafficAvailable(); }, 10000));
        // The clock starts just before listeners hear of "connected"; the
        // request itself came seconds earlier.
        QVERIFY2(vpn.runtimeSnapshot().connectedDurationMs() <= sinceConnected.elapsed() + 100,
                 qPrintable(QStringLiteral("%1 ms counted, connected %2 ms ago")
                                .arg(vpn.runtimeSnapshot().connectedDurationMs())
                                .arg(sinceConnected.elapsed())));
    }

private:
    QList<quint16> ports() const {
        QList<quint16> result;
        for (const auto& node : _nodes) {
            if (node) result.append(node->port());
        }
        return result;
    }

    // The stack, once the controller has settled after its start: the state
    // event sent on subscribing, then the stored choice and the native state
    // it asks for. A connect before that would race the start's state query.
    bool start(quorix::vpn::WindowsVpnManagerOptions options) {
        _stack = std::make_unique<EmbeddedVpnStack>(std::move(options));
        int changes = 0;
        const auto counting =
            QObject::connect(&_stack->controller(), &EmbeddedVpnController::changed, [&changes] { ++changes; });
        const bool settled = QTest::qWaitFor([&changes] { return changes >= 2; }, 10000);
        QObject::disconnect(counting);
        return settled && _stack->controller().state() == EmbeddedVpnState::disconnected;
    }

    std::vector<quorix::testing::StartedProcess> runtimeProcesses() const {
        std::vector<quorix::testing::StartedProcess> found;
        for (const auto& process : _folder->leftRunning()) {
            if (process.program == _folder->runtimeProgram().string()) found.push_back(process);
        }
        return found;
    }

    // The runtime's own "quorix-route" choice, read from its control API.
    std::optional<QString> routeSelection() {
        return awaitTask(_stack->controller().platform().getRuntimeSnapshot()).routeSelectionTag();
    }

    std::unique_ptr<NativeVpnFolder> _folder;
    std::vector<std::unique_ptr<GreetingNode>> _nodes;
    std::unique_ptr<EmbeddedVpnStack> _stack;
};

QTEST_GUILESS_MAIN(EmbeddedVpnE2eTest)
#include "embedded_vpn_e2e_test.moc"
