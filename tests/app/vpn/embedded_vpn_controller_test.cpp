// The VPN controller against a scripted native side on the real messenger
// and the real storage channel: the connect state machine with its time
// limit and texts, disconnects, node-list synchronisation and tunnel
// restarts, the server choice (live through the runtime stand-in's control
// API when connected), latencies and sign-out.
#include "embedded_vpn.h"

#include "support/memory_secure_storage.h"
#include "support/scripted_vpn_native.h"
#include "tests/support/await_task.h"

#include "runtime_stub_harness.h"

#include "toolkit/qt_task_runner.h"

#include <QCoroQml>
#include <QDeadlineTimer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

using quorix::testing::awaitTask;
using quorix::testing::MemorySecureStorageChannel;
using quorix::testing::ScriptedVpnNative;
namespace toolkit = quorix::toolkit;
using Answer = ScriptedVpnNative::Answer;
using State = EmbeddedVpnState;
using namespace std::chrono_literals;

namespace {

const QString kStartFailed = QStringLiteral("Не удалось запустить VPN. Попробуйте ещё раз.");
const QString kNodeGone = QStringLiteral("Выбранный узел больше недоступен. Включён автоматический выбор.");
const std::string kModeKey = VezuziVpnServerSelectionStore::kModeKey;
const std::string kNodeKey = VezuziVpnServerSelectionStore::kNodeKey;

bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

QString link(quint16 port) {
    return QStringLiteral("vless://3f1c2a9e-8d5b-4c7e-9a10-6b2f4e8d1c35@127.0.0.1:%1?security=none&type=tcp").arg(port);
}

struct NodeSpec {
    std::string code;
    quint16 port = 1;
    qint64 priority = 0;
    bool eligible = true;
};

CurrentVpnDeviceState deviceState(const std::vector<NodeSpec>& nodes, const std::vector<std::string>& suffixes = {}) {
    Json device{{"id", "dev-1"}, {"label", "Ноутбук"}, {"nodes", Json::array()}};
    for (const auto& node : nodes) {
        device["nodes"].push_back({{"code", node.code},
                                   {"name", node.code},
                                   {"eligible", node.eligible},
                                   {"priority", node.priority},
                                   {"connection", {{"uri", link(node.port).toStdString()}}}});
    }
    Json state{{"binding_required", false}, {"device", device}};
    if (!suffixes.empty()) state["routing"] = {{"direct_domain_suffixes", suffixes}};
    return CurrentVpnDeviceState::fromJson(state);
}

windows_physical_socket::PhysicalInterface loopback() {
    return {if_nametoindex("lo"), "lo", htonl(INADDR_LOOPBACK)};
}

// One controller on a messenger whose native side is the scripted service
// and an in-memory storage.
struct Rig {
    explicit Rig(std::function<void(Rig&)> prepare = {}, EmbeddedVpnControllerOptions options = fastOptions()) {
        if (prepare) prepare(*this);
        vpn = std::make_unique<EmbeddedVpnController>(hub.appSide(), std::move(options));
        QObject::connect(vpn.get(), &EmbeddedVpnController::changed, vpn.get(), [this] { ++notifications; });
        // Ready once the stored choice and the native state have been read.
        waitUntil([this] { return native.count("getState") >= 1 && native.listening(); });
        waitUntil([this] { return storage.calls.size() >= 2; });
        QTest::qWait(30);
    }

    static EmbeddedVpnControllerOptions fastOptions() {
        EmbeddedVpnControllerOptions options;
        options.connectLimit = 400ms;
        options.pollPeriod = 100ms;
        options.restartLimit = 2s;
        options.probeSocket = WindowsPhysicalSocket([] { return std::optional(loopback()); }, 500ms);
        return options;
    }

    void sync(const std::vector<NodeSpec>& nodes, const std::vector<std::string>& suffixes = {}) {
        awaitTask(vpn->synchronizeCurrentVpnState(deviceState(nodes, suffixes)));
    }

    // Connects with the native side answering "connected".
    bool connect() {
        const int before = native.count("connect");
        auto task = vpn->connect();
        if (!native.waitForCall("connect", before + 1)) return false;
        native.send(std::string("connecting"));
        native.send(std::string("connected"));
        return awaitTask(std::move(task));
    }

    nlohmann::json lastConfig() const { return nlohmann::json::parse(native.configs.back()); }

    // Ends a tunnel that is up the way the user does, so no statistics poll
    // is left waiting when the test ends.
    bool disconnectCleanly() {
        awaitTask(vpn->disconnect());
        native.send(std::string("disconnected"));
        return waitUntil([this] { return vpn->state() == EmbeddedVpnState::disconnected; });
    }

    toolkit::QtTaskRunner runner;
    toolkit::MessengerHub hub{runner};
    MemorySecureStorageChannel storage{hub.hostSide()};
    ScriptedVpnNative native{hub.hostSide()};
    std::unique_ptr<EmbeddedVpnController> vpn;
    int notifications = 0;
};

const std::vector<NodeSpec> kThreeNodes{{"de-1", 2001, 3}, {"nl-1", 2002, 1}, {"fi-1", 2003, 2}};

const QString kReconnectGaveUp = QStringLiteral("Не удалось восстановить подключение VPN. Подключитесь снова.");

// Short pauses between the tries of bringing a dropped tunnel back.
EmbeddedVpnControllerOptions reconnectOptions() {
    EmbeddedVpnControllerOptions options = Rig::fastOptions();
    options.reconnectPauses = {60ms, 60ms, 60ms};
    return options;
}

QList<EmbeddedVpnEvent> eventsOf(const QSignalSpy& spy) {
    QList<EmbeddedVpnEvent> events;
    for (const QList<QVariant>& arguments : spy) events.append(arguments.at(0).value<EmbeddedVpnEvent>());
    return events;
}

}  // namespace

class EmbeddedVpnControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nativeStateTextsAreRead_data() {
        QTest::addColumn<int>("value");  // index into the values below
        QTest::addColumn<State>("expected");
        QTest::newRow("connected") << 0 << State::connected;
        QTest::newRow("permission_required") << 1 << State::permissionRequired;
        QTest::newRow("error") << 2 << State::error;
        QTest::newRow("other case") << 3 << State::unsupported;
        QTest::newRow("unknown text") << 4 << State::unsupported;
        QTest::newRow("number") << 5 << State::unsupported;
        QTest::newRow("nothing") << 6 << State::unsupported;
    }
    void nativeStateTextsAreRead() {
        QFETCH(int, value);
        QFETCH(State, expected);
        const std::vector<toolkit::EncodableValue> values{
            std::string("connected"), std::string("permission_required"), std::string("error"),
            std::string("Connected"), std::string("paused"), std::int64_t{2}, toolkit::EncodableValue()};
        // Both the reply to getState at start and an event later.
        Rig rig([&](Rig& r) { r.native.nativeState = values[static_cast<std::size_t>(value)]; });
        QVERIFY(waitUntil([&] { return rig.vpn->state() == expected; }));
        rig.native.send(std::string("disconnected"));
        QVERIFY(waitUntil([&] { return rig.vpn->state() == State::disconnected; }));
        rig.native.send(values[static_cast<std::size_t>(value)]);
        QVERIFY(waitUntil([&] { return rig.vpn->state() == expected; }));
        QCOMPARE(rig.vpn->property("stateName").toString(), embeddedVpnStateName(expected));
    }

    void connectsAndPollsWhileConnected() {
        Rig rig;
        rig.sync(kThreeNodes);
        QVERIFY(rig.vpn->canConnect());
        QVERIFY(rig.connect());
        QCOMPARE(rig.vpn->state(), State::connected);
        QVERIFY(rig.vpn->isPolling());
        QVERIFY(rig.vpn->platform().hasRuntimeClient());

        // The native side got the whole document with the control API filled in.
        const auto config = rig.lastConfig();
        const auto& api = config["experimental"]["clash_api"];
        QVERIFY(QString::fromStdString(api["external_controller"].get<std::string>())
                    .startsWith(QStringLiteral("127.0.0.1:")));
        QCOMPARE(api["secret"].get<std::string>().size(), std::size_t{44});
        QCOMPARE(config["outbounds"].size() >= 3, true);

        // A second connect while connected is refused and sends nothing.
        const int connects = rig.native.count("connect");
        QVERIFY(!awaitTask(rig.vpn->connect()));
        QCOMPARE(rig.native.count("connect"), connects);
        QCOMPARE(rig.vpn->state(), State::connected);

        awaitTask(rig.vpn->disconnect());
        QCOMPARE(rig.vpn->state(), State::disconnecting);
        QVERIFY(!rig.vpn->platform().hasRuntimeClient());
        rig.native.send(std::string("disconnected"));
        QVERIFY(waitUntil([&] { return rig.vpn->state() == State::disconnected; }));
        QVERIFY(!rig.vpn->isPolling());
    }

    void connectWhileConnectingIsRefused() {
        Rig rig;
        rig.sync(kThreeNodes);
        rig.native.answers["connect"] = Answer::hold();
        auto first = rig.vpn->connect();
        QVERIFY(rig.native.waitForCall("connect"));
        QVERIFY(!awaitTask(rig.vpn->connect()));
        QCOMPARE(rig.native.count("connect"), 1);
        rig.native.release("connect");
        rig.native.send(std::string("connected"));
        QVERIFY(awaitTask(std::move(first)));
    }

    void failuresBeforeTheTunnelEndInError_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("message");
        QTest::newRow("no nodes") << "no-nodes"
                                  << "Не удалось выбрать доступную локацию. Проверьте интернет и повторите.";
        QTest::newRow("native error while waiting") << "event-error" << kStartFailed;
        QTest::newRow("native disconnected while waiting") << "event-disconnected" << kStartFailed;
        QTest::newRow("permission_denied") << "code:permission_denied" << "Разрешение VPN не предоставлено.";
        QTest::newRow("invalid_config") << "code:invalid_config" << "Профиль подключения не поддерживается.";
        QTest::newRow("runtime_missing") << "code:runtime_missing"
                                         << "Компоненты VPN не найдены. Переустановите приложение.";
        QTest::newRow("runtime_exited") << "code:runtime_exited"
                                        << "VPN завершился до подключения. Попробуйте ещё раз.";
        QTest::newRow("runtime_io_error") << "code:runtime_io_error"
                                          << "Windows не смогла запустить VPN. Попробуйте ещё раз.";
        QTest::newRow("helper_start_failed") << "code:helper_start_failed"
                                             << "Windows не смогла запустить VPN. Попробуйте ещё раз.";
        QTest::newRow("operation_in_progress") << "code:operation_in_progress"
                                               << "Предыдущая операция VPN ещё выполняется.";
        QTest::newRow("unknown code") << "code:disk_full" << kStartFailed;
        QTest::newRow("not implemented") << "not-implemented" << kStartFailed;
        QTest::newRow("silence") << "silence" << "VPN не ответил вовремя. Попробуйте ещё раз.";
    }
    void failuresBeforeTheTunnelEndInError() {
        QFETCH(QString, script);
        QFETCH(QString, message);
        Rig rig;
        if (script != QStringLiteral("no-nodes")) rig.sync(kThreeNodes);
        if (script.startsWith(QStringLiteral("code:"))) {
            rig.native.answers["connect"] = Answer::fail(script.mid(5).toStdString());
        } else if (script == QStringLiteral("not-implemented")) {
            rig.native.answers["connect"] = Answer::notImplemented();
        }
        auto task = rig.vpn->connect();
        QCOMPARE(rig.vpn->state() == State::connecting || rig.vpn->state() == State::error, true);
        if (script.startsWith(QStringLiteral("event-"))) {
            QVERIFY(rig.native.waitForCall("connect"));
            rig.native.send(std::string("connecting"));
            rig.native.send(script.mid(6).toStdString());
        }
        QVERIFY(!awaitTask(std::move(task)));
        QCOMPARE(rig.vpn->state(), State::error);
        QCOMPARE(rig.vpn->errorMessage(), std::optional(message));
        QVERIFY(!rig.vpn->isPolling());
        // A refused or failed start leaves no runtime client behind.
        if (script.startsWith(QStringLiteral("code:")) || script == QStringLiteral("not-implemented")) {
            QVERIFY(!rig.vpn->platform().hasRuntimeClient());
        }
        if (script == QStringLiteral("no-nodes")) QCOMPARE(rig.native.count("connect"), 0);
        // Silence ends with a request to stop whatever the native side started.
        QCOMPARE(rig.native.count("disconnect"), script == QStringLiteral("silence") ? 1 : 0);
    }

    void disconnectWithoutForceWhileConnectingOnlyStopsTheWait() {
        Rig rig;
        rig.sync(kThreeNodes);
        rig.native.answers["connect"] = Answer::hold();
        auto task = rig.vpn->connect();
        QVERIFY(rig.native.waitForCall("connect"));
        awaitTask(rig.vpn->disconnect());
        QCOMPARE(rig.vpn->state(), State::connecting);
        QCOMPARE(rig.native.count("disconnect"), 0);
        rig.native.release("connect");
        QVERIFY(!awaitTask(std::move(task)));
        QCOMPARE(rig.vpn->state(), State::connecting);  // left to the native side
        QVERIFY(!rig.vpn->errorMessage());
    }

    void forcedDisconnectWithoutANativeSessionDoesNotHang() {
        // A connect that failed here never reached the native side, which
        // therefore sends no event for the disconnect.
        Rig rig;
        QVERIFY(!awaitTask(rig.vpn->connect()));
        QCOMPARE(rig.vpn->state(), State::error);
        awaitTask(rig.vpn->disconnect(true));
        QCOMPARE(rig.vpn->state(), State::disconnected);
        QVERIFY(!rig.vpn->errorMessage());
    }

    void failingDisconnectRequestShowsItsText() {
        Rig rig;
        rig.sync(kThreeNodes);
        QVERIFY(rig.connect());
        rig.native.answers["disconnect"] = Answer::fail("boom");
        awaitTask(rig.vpn->disconnect());
        QCOMPARE(rig.vpn->state(), State::error);
        QCOMPARE(rig.vpn->errorMessage(), std::optional(QStringLiteral("Не удалось отключить VPN. Попробуйте ещё раз.")));
        QVERIFY(!rig.vpn->platform().hasRuntimeClient());
    }

    void nodeListChangesWhileConnected_data() {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("restarts");
        QTest::newRow("same list") << 0 << false;
        QTest::newRow("reordered") << 1 << false;
        QTest::newRow("link changed") << 2 << true;
        QTest::newRow("node added") << 3 << true;
        QTest::newRow("direct domains changed") << 4 << true;
    }
    void nodeListChangesWhileConnected() {
        QFETCH(int, change);
        QFETCH(bool, restarts);
        Rig rig;
        rig.sync(kThreeNodes);
        QVERIFY(rig.connect());
        auto nodes = kThreeNodes;
        std::vector<std::string> suffixes;
        if (change == 1) std::swap(nodes[0], nodes[2]);
        if (change == 2) nodes[1].port = 2999;
        if (change == 3) nodes.push_back({"se-1", 2004, 4});
        if (change == 4) suffixes = {"example.ru"};
        const int before = rig.notifications;
        auto task = rig.vpn->synchronizeCurrentVpnState(deviceState(nodes, suffixes));
        std::size_t gone = 0;  // the calls made before the old tunnel was reported gone
        if (restarts) {
            QVERIFY(rig.native.waitForCall("disconnect"));
            QVERIFY(waitUntil([&] { return rig.vpn->state() == State::disconnecting; }));
            gone = rig.native.calls.size();
            rig.native.send(std::string("disconnected"));
            QVERIFY(rig.native.waitForCall("connect", 2));
            rig.native.send(std::string("connected"));
        }
        awaitTask(std::move(task));
        // A state query as the marker: a connect or disconnect still on its
        // way was sent ahead of it.
        const std::size_t marker = rig.native.calls.size();
        awaitTask(rig.vpn->reconcileNativeState());
        QCOMPARE(rig.native.calls.size(), marker + 1);
        QCOMPARE(rig.native.calls.back(), std::string("getState"));
        if (restarts) {
            // The new tunnel is asked for only once the old one is gone.
            const auto& calls = rig.native.calls;
            QCOMPARE(std::count(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(gone), std::string("connect")), 1);
            QCOMPARE(std::count(calls.begin() + static_cast<std::ptrdiff_t>(gone), calls.end(), std::string("connect")), 1);
        }
        QCOMPARE(rig.native.count("connect"), restarts ? 2 : 1);
        QCOMPARE(rig.native.count("disconnect"), restarts ? 1 : 0);
        QCOMPARE(rig.vpn->state(), State::connected);
        if (change == 1) QVERIFY(rig.notifications > before);
        if (change == 4) {
            const auto config = rig.lastConfig().dump();
            QVERIFY(config.find("example.ru") != std::string::npos);
        }
    }

    void vanishedManualNodeFallsBackToAutomatic() {
        Rig rig;
        rig.sync(kThreeNodes);
        QVERIFY(awaitTask(rig.vpn->selectManual(rig.vpn->nodes()[1])));
        QCOMPARE(rig.storage.values[kModeKey], std::string("manual"));
        QVERIFY(rig.connect());
        auto task = rig.vpn->synchronizeCurrentVpnState(deviceState({kThreeNodes[0], kThreeNodes[2]}));
        QVERIFY(rig.native.waitForCall("disconnect"));
        QCOMPARE(rig.storage.values[kModeKey], std::string("automatic"));
        QCOMPARE(rig.storage.values.count(kNodeKey), std::size_t{0});
        rig.native.send(std::string("disconnected"));
        QVERIFY(rig.native.waitForCall("connect", 2));
        rig.native.send(std::string("connected"));
        awaitTask(std::move(task));
        QCOMPARE(rig.vpn->selectionMode(), VpnServerSelectionMode::automatic);
        QVERIFY(!rig.vpn->selectedNodeCode());
        QCOMPARE(rig.vpn->state(), State::connected);
        QCOMPARE(rig.vpn->errorMessage(), std::optional(kNodeGone));
        // The new tunnel starts on the automatic group.
        const auto outbounds = rig.lastConfig()["outbounds"];
        bool selectorOnAuto = false;
        for (const auto& outbound : outbounds) {
            if (outbound.value("tag", "") == "quorix-route") selectorOnAuto = outbound.value("default", "") == "quorix-auto";
        }
        QVERIFY(selectorOnAuto);
    }

    void vanishedManualNodeWhileDisconnectedIsGivenUpAndStored_data() {
        QTest::addColumn<bool>("emptyList");
        QTest::newRow("other nodes") << false;
        QTest::newRow("empty list") << true;
    }
    void vanishedManualNodeWhileDisconnectedIsGivenUpAndStored() {
        QFETCH(bool, emptyList);
        Rig rig([](Rig& r) {
            r.storage.values[kModeKey] = "manual";
            r.storage.values[kNodeKey] = "gone-1";
        });
        QVERIFY(waitUntil([&] { return rig.vpn->selectionMode() == VpnServerSelectionMode::manual; }));
        QCOMPARE(rig.vpn->selectedNodeCode(), std::optional(QStringLiteral("gone-1")));
        const int before = rig.notifications;
        rig.sync(emptyList ? std::vector<NodeSpec>{} : kThreeNodes);
        QCOMPARE(rig.vpn->selectionMode(), VpnServerSelectionMode::automatic);
        QCOMPARE(rig.vpn->errorMessage(), std::optional(kNodeGone));
        QCOMPARE(rig.storage.values[kModeKey], std::string("automatic"));
        QVERIFY(rig.notifications > before);
        QCOMPARE(rig.native.count("connect"), 0);
    }

    void storedManualChoiceIsFoundWhenTheNodesArrive() {
        Rig rig([](Rig& r) {
            r.storage.values[kModeKey] = "manual";
            r.storage.values[kNodeKey] = "  fi-1 ";
        });
        QVERIFY(waitUntil([&] { return rig.vpn->selectionMode() == VpnServerSelectionMode::manual; }));
        QVERIFY(!rig.vpn->selectedNode());
        rig.sync(kThreeNodes);
        QVERIFY(rig.vpn->selectedNode());
        QCOMPARE(rig.vpn->selectedNode()->node().code(), QStringLiteral("fi-1"));
        QVERIFY(rig.vpn->canConnect());
        QVERIFY(rig.connect());
        bool selectorOnNode = false;
        const auto config = rig.lastConfig();
        for (const auto& outbound : config["outbounds"]) {
            if (outbound.value("tag", "") == "quorix-route") selectorOnNode = outbound.value("default", "") == "quorix-node-3";
        }
        QVERIFY(selectorOnNode);
    }

    void selectionStoreReadsAndWrites_data() {
        QTest::addColumn<QString>("mode");  // "<none>" when not stored
        QTest::addColumn<QString>("node");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<QString>("code");
        QTest::newRow("manual with code") << "manual" << " de-1 " << true << "de-1";
        QTest::newRow("manual, empty code") << "manual" << "  " << false << "";
        QTest::newRow("manual, no code") << "manual" << "<none>" << false << "";
        QTest::newRow("other case") << "Manual" << "de-1" << false << "de-1";
        QTest::newRow("automatic with code") << "automatic" << "de-1" << false << "de-1";
        QTest::newRow("nothing stored") << "<none>" << "<none>" << false << "";
    }
    void selectionStoreReadsAndWrites() {
        QFETCH(QString, mode);
        QFETCH(QString, node);
        QFETCH(bool, manual);
        QFETCH(QString, code);
        quorix::testing::MemorySecureStorage storage;
        if (mode != QStringLiteral("<none>")) storage.values[kModeKey] = mode.toStdString();
        if (node != QStringLiteral("<none>")) storage.values[kNodeKey] = node.toStdString();
        VezuziVpnServerSelectionStore store(storage.client());
        const auto loaded = awaitTask(store.load());
        QCOMPARE(loaded.mode == VpnServerSelectionMode::manual, manual);
        QCOMPARE(loaded.nodeCode.value_or(QString()), code);

        awaitTask(store.save({VpnServerSelectionMode::manual, QStringLiteral(" nl-2 ")}));
        QCOMPARE(storage.values[kModeKey], std::string("manual"));
        QCOMPARE(storage.values[kNodeKey], std::string("nl-2"));
        awaitTask(store.save(StoredVpnServerSelection::automatic()));
        QCOMPARE(storage.values[kModeKey], std::string("automatic"));
        QCOMPARE(storage.values.count(kNodeKey), std::size_t{0});

        storage.mode = quorix::testing::MemorySecureStorage::Mode::failing;
        QVERIFY_THROWS_EXCEPTION(toolkit::PlatformException, awaitTask(store.load()));
    }

    void failingLoadCountsAsAutomatic() {
        Rig rig([](Rig& r) { r.storage.mode = MemorySecureStorageChannel::Mode::failing; });
        QVERIFY(waitUntil([&] { return rig.vpn->state() == State::disconnected; }));
        QCOMPARE(rig.vpn->selectionMode(), VpnServerSelectionMode::automatic);
    }

    void selectionWhileDisconnectedOnlyStores() {
        Rig rig;
        rig.sync(kThreeNodes);
        const auto node = rig.vpn->nodes()[2];
        QVERIFY(awaitTask(rig.vpn->selectManual(node)));
        QCOMPARE(rig.vpn->selectedNode(), std::optional(node));
        QCOMPARE(rig.storage.values[kNodeKey], std::string("fi-1"));
        QVERIFY(awaitTask(rig.vpn->selectAutomatic()));
        QCOMPARE(rig.storage.values[kModeKey], std::string("automatic"));
        QCOMPARE(rig.native.count("selectOutbound"), 0);
        QVERIFY(!rig.vpn->platform().hasRuntimeClient());

        // A node that left the list cannot be chosen.
        const auto gone = rig.vpn->nodes()[0];
        rig.sync({kThreeNodes[1], kThreeNodes[2]});
        QVERIFY(!awaitTask(rig.vpn->selectManual(gone)));
        QCOMPARE(rig.vpn->selectionMode(), VpnServerSelectionMode::automatic);
        // The same through QML's entry point, by key.
        QVERIFY(!awaitTask(rig.vpn->selectManual(EmbeddedVpnNodeOption())));
    }

    void selectionWhileConnectedSwitchesTheRunningTunnel() {
        Rig rig([](Rig& r) { r.native.runRuntime = true; });
        runtime_stub_test::GreetingNode a;
        runtime_stub_test::GreetingNode b;
        rig.sync({{"de-1", a.port(), 1}, {"nl-1", b.port(), 2}});
        QVERIFY(rig.connect());
        const auto routeTag = [&] {
            std::optional<QString> tag;
            waitUntil([&] {
                try {
                    tag = awaitTask(rig.vpn->platform().getRuntimeSnapshot()).routeSelectionTag();
                    return true;
                } catch (...) {
                    return false;  // the stand-in is still starting
                }
            });
            return tag;
        };
        QCOMPARE(routeTag(), std::optional(QStringLiteral("quorix-auto")));

        QVERIFY(awaitTask(rig.vpn->selectManual(rig.vpn->nodes()[1])));
        QCOMPARE(routeTag(), std::optional(QStringLiteral("quorix-node-2")));
        QCOMPARE(rig.vpn->runtimeSnapshot().routeSelectionTag(), std::optional(QStringLiteral("quorix-node-2")));
        QVERIFY(rig.vpn->actualNode());
        QCOMPARE(rig.vpn->actualNode()->node().code(), QStringLiteral("nl-1"));

        // A save that fails puts the tunnel and the choice back.
        rig.storage.mode = MemorySecureStorageChannel::Mode::failing;
        QVERIFY(!awaitTask(rig.vpn->selectAutomatic()));
        QCOMPARE(rig.vpn->errorMessage(), std::optional(QStringLiteral("Не удалось сохранить выбор сервера.")));
        QCOMPARE(rig.vpn->selectionMode(), VpnServerSelectionMode::manual);
        QCOMPARE(rig.vpn->selectedNodeCode(), std::optional(QStringLiteral("nl-1")));
        QCOMPARE(routeTag(), std::optional(QStringLiteral("quorix-node-2")));
        rig.storage.mode = MemorySecureStorageChannel::Mode::normal;
        awaitTask(rig.vpn->disconnect());
    }

    void refusedSwitchKeepsTheChoice_data() {
        QTest::addColumn<bool>("manual");
        QTest::addColumn<QString>("message");
        QTest::newRow("manual") << true
                                << "Узел недоступен. Вернитесь к автоматическому выбору или выберите другой.";
        QTest::newRow("automatic") << false << "Не удалось включить автоматический выбор сервера.";
    }
    void refusedSwitchKeepsTheChoice() {
        QFETCH(bool, manual);
        QFETCH(QString, message);
        Rig rig([](Rig& r) {
            r.native.runRuntime = true;
            r.native.runtimeEnvironment.insert(QStringLiteral("QUORIX_RUNTIME_STUB_REFUSE_SECRET"), QStringLiteral("1"));
        });
        rig.sync(kThreeNodes);
        if (!manual) QVERIFY(awaitTask(rig.vpn->selectManual(rig.vpn->nodes()[0])));
        QVERIFY(rig.connect());
        const auto before = rig.storage.values;
        const bool changed = manual ? awaitTask(rig.vpn->selectManual(rig.vpn->nodes()[1]))
                                    : awaitTask(rig.vpn->selectAutomatic());
        QVERIFY(!changed);
        QCOMPARE(rig.vpn->errorMessage(), std::optional(message));
        QCOMPARE(rig.vpn->selectionMode(), manual ? VpnServerSelectionMode::automatic : VpnServerSelectionMode::manual);
        QCOMPARE(rig.storage.values, before);
        awaitTask(rig.vpn->disconnect());
    }

    void latenciesOutliveADisconnectButNotASignOut() {
        Rig rig;
        runtime_stub_test::GreetingNode a;
        runtime_stub_test::GreetingNode b;
        rig.sync({{"de-1", a.port(), 2}, {"nl-1", b.port(), 1}, {"fi-1", runtime_stub_test::freeLoopbackPort(), 0}});
        QVERIFY(awaitTask(rig.vpn->refreshNodePings()));
        QVERIFY(!rig.vpn->isMeasuringPings());
        const auto latencies = rig.vpn->runtimeSnapshot().nodeLatencyMs();
        QCOMPARE(latencies.size(), 3);
        QVERIFY(rig.vpn->latencyFor(rig.vpn->nodes()[0]).has_value());
        QVERIFY(!rig.vpn->latencyFor(rig.vpn->nodes()[2]).has_value());
        // Measured nodes first; the unreachable one last despite its priority.
        QCOMPARE(rig.vpn->nodesSortedByPing().last().node().code(), QStringLiteral("fi-1"));
        QCOMPARE(rig.vpn->pingQualityForKey(rig.vpn->nodes()[2].selectionKey()), QStringLiteral("unavailable"));

        QVERIFY(rig.connect());
        awaitTask(rig.vpn->disconnect());
        rig.native.send(std::string("disconnected"));
        QVERIFY(waitUntil([&] { return rig.vpn->state() == State::disconnected; }));
        QCOMPARE(rig.vpn->runtimeSnapshot().nodeLatencyMs(), latencies);
        QVERIFY(!rig.vpn->runtimeSnapshot().trafficAvailable());

        awaitTask(rig.vpn->shutdownSession());
        QVERIFY(rig.vpn->runtimeSnapshot().nodeLatencyMs().isEmpty());
        QVERIFY(rig.vpn->nodes().isEmpty());
    }

    void latencyMeasurementRules() {
        Rig rig;
        // Nothing to measure is a failure with its text.
        QVERIFY(!awaitTask(rig.vpn->refreshNodePings()));
        QCOMPARE(rig.vpn->errorMessage(), std::optional(QStringLiteral("Не удалось обновить задержку узлов.")));
        // Not while a connection is being made.
        rig.sync(kThreeNodes);
        rig.native.answers["connect"] = Answer::hold();
        auto connecting = rig.vpn->connect();
        QVERIFY(rig.native.waitForCall("connect"));
        QVERIFY(!awaitTask(rig.vpn->refreshNodePings()));
        QVERIFY(!rig.vpn->errorMessage());
        rig.native.release("connect");
        rig.native.send(std::string("connected"));
        QVERIFY(awaitTask(std::move(connecting)));
    }

    void signOutDisconnectsAndKeepsTheChoice() {
        Rig rig;
        rig.sync(kThreeNodes);
        QVERIFY(awaitTask(rig.vpn->selectManual(rig.vpn->nodes()[0])));
        QVERIFY(rig.connect());
        const auto generation = rig.vpn->generation();
        awaitTask(rig.vpn->shutdownSession());
        QVERIFY(rig.vpn->generation() > generation);
        QCOMPARE(rig.native.count("disconnect"), 1);
        QVERIFY(rig.vpn->nodes().isEmpty());
        QVERIFY(!rig.vpn->selectedNode());
        QCOMPARE(rig.vpn->selectionMode(), VpnServerSelectionMode::manual);
        QCOMPARE(rig.vpn->selectedNodeCode(), std::optional(QStringLiteral("de-1")));
        QCOMPARE(rig.storage.values[kModeKey], std::string("manual"));
    }

    void applicationRoutingAndConnectability() {
        Rig rig;
        rig.sync(kThreeNodes);
        QVERIFY(rig.vpn->canConnect());
        int before = rig.notifications;
        rig.vpn->setApplicationRouting(true, VpnApplicationRoutingMode::includeSelected, {QStringLiteral("not valid")});
        QVERIFY(rig.vpn->applicationPackageIds().isEmpty());
        QVERIFY(!rig.vpn->applicationSelectionValid());
        QVERIFY(!rig.vpn->canConnect());
        QCOMPARE(rig.notifications, before + 1);
        rig.vpn->setApplicationRouting(true, VpnApplicationRoutingMode::includeSelected, {});
        QCOMPARE(rig.notifications, before + 1);  // nothing changed
        rig.vpn->setApplicationRouting(false, VpnApplicationRoutingMode::excludeSelected, {});
        QVERIFY(rig.vpn->canConnect());
        // Unusable nodes are not offered at all.
        rig.sync({{"de-1", 2001, 1, false}});
        QVERIFY(rig.vpn->nodes().isEmpty());
        QVERIFY(!rig.vpn->canConnect());
    }

    void reconcileTakesTheNativeState() {
        Rig rig;
        rig.native.nativeState = std::string("connected");
        awaitTask(rig.vpn->reconcileNativeState());
        QCOMPARE(rig.vpn->state(), State::connected);
        rig.native.answers["getState"] = Answer::fail("gone");
        awaitTask(rig.vpn->reconcileNativeState());
        QCOMPARE(rig.vpn->state(), State::error);
    }

    void disposedControllerIgnoresLateReplies() {
        Rig rig;
        rig.sync(kThreeNodes);
        rig.native.answers["connect"] = Answer::hold();
        auto task = rig.vpn->connect();
        QVERIFY(rig.native.waitForCall("connect"));
        rig.vpn->dispose();
        QVERIFY(rig.vpn->disposed());
        const int before = rig.notifications;
        rig.native.release("connect");
        rig.native.send(std::string("connected"));
        QVERIFY(!awaitTask(std::move(task)));
        QCOMPARE(rig.notifications, before);
        QVERIFY(!rig.vpn->isPolling());
        // Destroyed while a request is still out: its reply finds nothing.
        rig.native.answers["getState"] = Answer::hold();
        auto reconcile = rig.vpn->reconcileNativeState();
        QVERIFY(rig.native.waitForCall("getState", 2));
        rig.vpn.reset();
        rig.native.release("getState");
        awaitTask(std::move(reconcile));
    }

    void qmlSeesTheSameState() {
        Rig rig;
        rig.sync(kThreeNodes);
        QCOMPARE(rig.vpn->property("nodes").toList().size(), 3);
        QCOMPARE(rig.vpn->property("selectionMode").toString(), QStringLiteral("automatic"));
        QVERIFY(!rig.vpn->property("selectedNode").isValid());
        QVERIFY(!rig.vpn->property("errorMessage").isValid());
        QCOMPARE(rig.vpn->property("stateName").toString(), QStringLiteral("disconnected"));
        QCOMPARE(rig.vpn->property("canConnect").toBool(), true);
        const auto first = rig.vpn->property("nodes").toList().first().value<EmbeddedVpnNodeOption>();
        QCOMPARE(first.selectionKey(), QStringLiteral("dev-1") + QChar(0x1F) + QStringLiteral("de-1"));

        // QML calls an operation and gets its result through .then().
        QCoro::Qml::registerTypes();
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("vpn"), rig.vpn.get());
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQml
            QtObject {
                property var chosen
                Component.onCompleted: vpn.chooseManualServer(vpn.nodes[2].selectionKey).then(function(ok) { chosen = ok })
            })",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QVERIFY(waitUntil([&] { return object->property("chosen").isValid(); }));
        QCOMPARE(object->property("chosen").toBool(), true);
        QCOMPARE(rig.vpn->property("selectionMode").toString(), QStringLiteral("manual"));
        QCOMPARE(rig.vpn->selectedNodeCode(), std::optional(QStringLiteral("fi-1")));
    }

    // A tunnel that was up and went down by itself comes back: the first
    // try after a short pause, shown on the way, told as events.
    void droppedTunnelIsBroughtBack() {
        Rig rig({}, reconnectOptions());
        QSignalSpy events(rig.vpn.get(), &EmbeddedVpnController::vpnEvent);
        rig.sync(kThreeNodes);
        QVERIFY(rig.connect());
        rig.native.send(std::string("error"));  // the helper ended
        QVERIFY(waitUntil([&] { return rig.vpn->state() == State::error; }));
        QCOMPARE(rig.vpn->reconnectAttempt(), 1);
        QCOMPARE(rig.vpn->property("reconnectAttempts").toInt(), 3);
        QCOMPARE(eventsOf(events), QList{EmbeddedVpnEvent::droppedReconnecting});
        QVERIFY(rig.native.waitForCall("connect", 2));
        QCOMPARE(rig.vpn->state(), State::connecting);
        QCOMPARE(rig.vpn->reconnectAttempt(), 1);
        rig.native.send(std::string("connecting"));
        rig.native.send(std::string("connected"));
        QVERIFY(waitUntil([&] { return rig.vpn->reconnectAttempt() == 0; }));
        QCOMPARE(rig.vpn->state(), State::connected);
        QCOMPARE(eventsOf(events), (QList{EmbeddedVpnEvent::droppedReconnecting, EmbeddedVpnEvent::restored}));
        // The restored tunnel uses the same document as before.
        QCOMPARE(rig.native.configs.size(), std::size_t{2});
        QVERIFY(rig.disconnectCleanly());
    }

    void reconnectGivesUpAfterItsTries() {
        Rig rig({}, reconnectOptions());
        QSignalSpy events(rig.vpn.get(), &EmbeddedVpnController::vpnEvent);
        rig.sync(kThreeNodes);
        QVERIFY(rig.connect());
        rig.native.send(std::string("disconnected"));  // ended cleanly, but nobody asked
        for (int attempt = 1; attempt <= 3; ++attempt) {
            QVERIFY(rig.native.waitForCall("connect", attempt + 1));
            QCOMPARE(rig.vpn->reconnectAttempt(), attempt);
            rig.native.send(std::string("connecting"));
            rig.native.send(std::string("error"));  // the runtime fell over while settling
        }
        QVERIFY(waitUntil([&] { return rig.vpn->reconnectAttempt() == 0; }));
        QCOMPARE(rig.vpn->state(), State::error);
        QCOMPARE(rig.vpn->errorMessage(), std::optional(kReconnectGaveUp));
        QCOMPARE(eventsOf(events),
                 (QList{EmbeddedVpnEvent::droppedReconnecting, EmbeddedVpnEvent::reconnectGaveUp}));
        QTest::qWait(300);
        QCOMPARE(rig.native.count("connect"), 4);
    }

    // What ends the tries: the user's disconnect (on the card or in the
    // tray), sign-out, and a refused elevation prompt.
    void reconnectStops_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("connects");
        QTest::newRow("disconnect in the pause") << "disconnect" << 1;
        QTest::newRow("tray disconnect in the pause") << "tray" << 1;
        QTest::newRow("sign-out in the pause") << "sign-out" << 1;
        QTest::newRow("elevation refused on a try") << "declined" << 2;
    }
    void reconnectStops() {
        QFETCH(QString, how);
        QFETCH(int, connects);
        EmbeddedVpnControllerOptions options = reconnectOptions();
        options.reconnectPauses = {300ms, 300ms, 300ms};
        Rig rig({}, options);
        QSignalSpy events(rig.vpn.get(), &EmbeddedVpnController::vpnEvent);
        rig.sync(kThreeNodes);
        QVERIFY(rig.connect());
        rig.native.send(std::string("error"));
        QVERIFY(waitUntil([&] { return rig.vpn->reconnectAttempt() == 1; }));
        if (how == QStringLiteral("disconnect")) {
            awaitTask(rig.vpn->disconnect(true));
            rig.native.send(std::string("disconnected"));
        } else if (how == QStringLiteral("tray")) {
            rig.vpn->cancelReconnect();
        } else if (how == QStringLiteral("sign-out")) {
            awaitTask(rig.vpn->shutdownSession());
            rig.native.send(std::string("disconnected"));
        } else {
            QVERIFY(rig.native.waitForCall("connect", 2));
            rig.native.send(std::string("connecting"));
            rig.native.send(std::string("disconnected"));
        }
        QVERIFY(waitUntil([&] { return rig.vpn->reconnectAttempt() == 0; }));
        QTest::qWait(900);
        QCOMPARE(rig.native.count("connect"), connects);
        QCOMPARE(rig.vpn->reconnectAttempt(), 0);
        QCOMPARE(eventsOf(events), QList{EmbeddedVpnEvent::droppedReconnecting});
    }

    void failedConnectOfTheUserIsNotRetried() {
        Rig rig({}, reconnectOptions());
        QSignalSpy events(rig.vpn.get(), &EmbeddedVpnController::vpnEvent);
        rig.sync(kThreeNodes);
        auto task = rig.vpn->connect();
        QVERIFY(rig.native.waitForCall("connect"));
        rig.native.send(std::string("connecting"));
        rig.native.send(std::string("error"));
        QVERIFY(!awaitTask(std::move(task)));
        QTest::qWait(300);
        QCOMPARE(rig.native.count("connect"), 1);
        QCOMPARE(rig.vpn->reconnectAttempt(), 0);
        QVERIFY(events.isEmpty());
    }

    // A tunnel that keeps falling over right after each successful try is
    // given up too: the tries count on until it has stayed up a while.
    void tunnelThatKeepsDroppingIsGivenUp() {
        Rig rig({}, reconnectOptions());
        QSignalSpy events(rig.vpn.get(), &EmbeddedVpnController::vpnEvent);
        rig.sync(kThreeNodes);
        QVERIFY(rig.connect());
        for (int attempt = 1; attempt <= 3; ++attempt) {
            rig.native.send(std::string("error"));
            QVERIFY(waitUntil([&] { return rig.vpn->reconnectAttempt() == attempt; }));
            QVERIFY(rig.native.waitForCall("connect", attempt + 1));
            rig.native.send(std::string("connected"));
            QVERIFY(waitUntil([&] { return rig.vpn->reconnectAttempt() == 0; }));
        }
        rig.native.send(std::string("error"));
        QVERIFY(waitUntil([&] { return rig.vpn->errorMessage() == std::optional(kReconnectGaveUp); }));
        QCOMPARE(rig.vpn->reconnectAttempt(), 0);
        QCOMPARE(eventsOf(events).last(), EmbeddedVpnEvent::reconnectGaveUp);
    }

    // After a wake-up or a new network the tunnel is looked at at once: a
    // session the native side lost, or a runtime that no longer answers,
    // is brought back.
    void wakeCheck_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("native session gone") << "native";
        QTest::newRow("runtime silent") << "runtime";
    }
    void wakeCheck() {
        QFETCH(QString, fault);
        Rig rig({}, reconnectOptions());
        rig.sync(kThreeNodes);
        QVERIFY(rig.connect());
        if (fault == QStringLiteral("native")) rig.native.nativeState = std::string("error");
        const int gets = rig.native.count("getState");
        auto check = rig.vpn->checkTunnelNow();
        QVERIFY(rig.native.waitForCall("getState", gets + 1));
        if (fault == QStringLiteral("runtime")) {
            // No runtime runs behind this native side: its API is silent.
            QVERIFY(rig.native.waitForCall("disconnect"));
            rig.native.send(std::string("disconnected"));
        }
        awaitTask(std::move(check));
        QVERIFY(rig.native.waitForCall("connect", 2));
        rig.native.send(std::string("connected"));
        QVERIFY(waitUntil([&] { return rig.vpn->reconnectAttempt() == 0 && rig.vpn->state() == State::connected; }));
        QVERIFY(rig.disconnectCleanly());
    }
};

QTEST_GUILESS_MAIN(EmbeddedVpnControllerTest)
#include "embedded_vpn_controller_test.moc"
