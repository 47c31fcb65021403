// The dashboard and the server selection screen, drawn offscreen over the
// real controllers against the demo service and a scripted native VPN side
// running the runtime stand-in: the action button against TUN, the state
// and ping measurement, the binding picker, the runtime panel, the summary
// cards, the server screen's tiles, and one walk from binding to disconnect.
#include "dashboard_keys.h"
#include "support/screen_rig.h"

#include "windows_physical_socket.h"

#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace quorix::testing;
using namespace dashboard_keys;
using namespace std::chrono_literals;

namespace {

// Latency measured through loopback. While `held` is set the measurement's
// workers wait, so that a test can look at the screens meanwhile.
std::shared_ptr<std::atomic<bool>> useLoopbackProbe(ScreenRig& rig) {
    // The flag is shared between the returned handle and the probe's callback, so it stays alive
    // for the workers even if the caller drops the handle.
    auto held = std::make_shared<std::atomic<bool>>(false);
    rig.root.configure = [held](QuorixAppOptions& options) {
        options.embeddedVpn.probeSocket = WindowsPhysicalSocket(
            [held] {
                // The wait gives up after 3000 rounds of 10 ms, about 30 seconds, so a test that
                // ends early with the flag still raised does not leave a worker waiting for ever.
                for (int waited = 0; held->load() && waited < 3000; ++waited) std::this_thread::sleep_for(10ms);
                return std::optional(windows_physical_socket::PhysicalInterface{if_nametoindex("lo"), "lo",
                                                                               htonl(INADDR_LOOPBACK)});
            },
            2000ms);
    };
    return held;
}

// Signs in the paid account, bound to its Linux device or not yet bound,
// and waits for the dashboard.
bool showDashboard(ScreenRig& rig, bool bound = true, int width = 1100) {
    rig.show(width, 760);
    if (!rig.initialize()) return false;
    if (!rig.waitShown(QStringLiteral("login-screen"))) return false;
    if (!(bound ? rig.root.signIn() : rig.root.session->signIn())) return false;
    if (!rig.waitShown(QStringLiteral("home-dashboard"))) return false;
    // An unbound account has no action button to wait for, so the shown dashboard is enough. For a
    // bound one the controller must be able to connect and the button must be enabled on the
    // screen too, because a test may click it straight away.
    return !bound || waitFor([&] { return rig.root.vpn().canConnect() && rig.isEnabled(kAction); });
}

// Needs a dashboard whose action is enabled and reads as connect. It returns once the tunnel is up
// and the card offers an enabled "Отключить", so the caller can go on to the next click without a
// wait of its own.
bool connectFromTheCard(ScreenRig& rig) {
    if (!rig.click(kAction)) return false;
    const bool connected = waitFor([&] {
        return rig.root.connected() && rig.text(kAction) == QStringLiteral("Отключить") && rig.isEnabled(kAction);
    });
    if (!connected) {
        // A bare false would not tell which part was missing, so this prints the controller's
        // state and error, the number of native connects and what the button showed.
        qWarning() << "not connected:" << rig.root.vpn().stateName() << rig.root.vpn().errorMessage().value_or(QString())
                   << "connects" << rig.root.native.count("connect") << "action" << rig.text(kAction)
                   << rig.isEnabled(kAction);
    }
    return connected;
}

// What the runtime panel shows while no tunnel is up.
void expectIdlePanel(ScreenRig& rig) {
    // QCOMPARE and QVERIFY return from the function they stand in. A failed check here marks the
    // test as failed and leaves this helper, but the calling test runs on.
    QCOMPARE(rig.text(QStringLiteral("vpn-session-duration")), QStringLiteral("00:00:00"));
    QCOMPARE(rig.text(QStringLiteral("vpn-sent")), QStringLiteral("0 B"));
    QCOMPARE(rig.text(QStringLiteral("vpn-received")), QStringLiteral("0 B"));
    QCOMPARE(rig.text(QStringLiteral("vpn-upload-rate")), QStringLiteral("0 B/s"));
    QCOMPARE(rig.text(QStringLiteral("vpn-download-rate")), QStringLiteral("0 B/s"));
    // Compared by its beginning, because a node that is still named after the tunnel went down
    // adds its code and latency to the line.
    QVERIFY(rig.text(QStringLiteral("vpn-actual-server")).startsWith(QStringLiteral("Не подключено")));
}

// Gives the id of the first device with this label, or an empty string when there is none, so
// labels have to be unique within a test.
QString deviceIdByLabel(SessionController& session, const QString& label) {
    for (const VpnDeviceSummary& device : session.devices()) {
        if (device.label() == label) return device.id();
    }
    return QString();
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// one it is named after. Each test builds its own ScreenRig, so no account, tunnel or screen state
// passes from one to the next.
class DashboardScreensTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the other slots, so the types are registered before the first screen or QML
    // snippet is created.
    void initTestCase() { registerScreenTypes(); }

    // All four pairings of TUN and connection. The action is disabled and the notice shown in just
    // one of them, TUN off without a tunnel, since TUN holds back a connect and not a disconnect.
    void theActionFollowsTunAndTheConnection_data() {
        QTest::addColumn<bool>("tunEnabled");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("notice");
        QTest::newRow("TUN on, disconnected") << true << false << "Подключить" << true << false;
        QTest::newRow("TUN off, disconnected") << false << false << "Подключить" << false << true;
        QTest::newRow("TUN on, connected") << true << true << "Отключить" << true << false;
        QTest::newRow("TUN off, connected") << false << true << "Отключить" << true << false;
    }
    void theActionFollowsTunAndTheConnection() {
        QFETCH(bool, tunEnabled);
        QFETCH(bool, connected);
        QFETCH(QString, label);
        QFETCH(bool, enabled);
        QFETCH(bool, notice);
        ScreenRig rig;
        QVERIFY(showDashboard(rig));
        // The tunnel has to come up before TUN is switched off, because with TUN off the button
        // would refuse to connect. This is the way into the "TUN off, connected" row.
        if (connected) QVERIFY(connectFromTheCard(rig));
        rig.root.app->vpnPreferences()->setTunEnabled(tunEnabled);
        const QString noticeKey = QStringLiteral("vpn-tun-disabled-notice");
        // The four conditions are waited for together, because the preference reaches the label,
        // the button and the notice through the screen's own updates.
        QVERIFY(waitFor([&] {
            return rig.root.connected() == connected && rig.text(kAction) == label && rig.isEnabled(kAction) == enabled &&
                   rig.isShown(noticeKey) == notice;
        }));
        QCOMPARE(rig.isShown(QStringLiteral("vpn-enable-tun")), notice);
        // The card's VPN lock is filled while connected, outlined otherwise.
        QCOMPARE(rig.property(QStringLiteral("embedded-vpn-card"), "iconName").toString(), QStringLiteral("vpn_lock"));
        QCOMPARE(rig.property(QStringLiteral("embedded-vpn-card"), "iconOutlined").toBool(), !connected);
        // Three of the four rows end here; the rest of the test needs the notice on the screen.
        if (!notice) return;
        // The notice's own button switches TUN back on, and connecting works again.
        QVERIFY(rig.click(QStringLiteral("vpn-enable-tun")));
        QVERIFY(rig.waitGone(noticeKey));
        QVERIFY(rig.root.app->vpnPreferences()->tunEnabled());
        QVERIFY(waitFor([&] { return rig.isEnabled(kAction); }));
        // An enabled button alone would not prove the repair, so the tunnel is really brought up
        // through it.
        QVERIFY(connectFromTheCard(rig));
    }

    // The state as the native side reports it, over a bound computer with
    // nodes to connect to.
    void theCardFollowsTheNativeState_data() {
        QTest::addColumn<QString>("native");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("label");
        QTest::newRow("connecting") << "connecting" << "VPN подключается…" << true << false << "Подключить";
        // A tunnel on its way down is named by what is being done to it.
        QTest::newRow("disconnecting") << "disconnecting" << "VPN отключается…" << true << false << "Отключить";
        QTest::newRow("permission") << "permission_required"
                                    << "Для подключения требуется системное разрешение Android." << true << false
                                    << "Подключить";
        QTest::newRow("error") << "error" << "Подключение не установлено." << false << true << "Подключить";
        // "paused" stands for a text that is none of the known states. The empty status tells the
        // test to expect the unsupported card in place of a status line.
        QTest::newRow("unknown state text") << "paused" << "" << false << false << "Подключить";
    }
    void theCardFollowsTheNativeState() {
        QFETCH(QString, native);
        QFETCH(QString, status);
        QFETCH(bool, busy);
        QFETCH(bool, enabled);
        QFETCH(QString, label);
        ScreenRig rig;
        QVERIFY(showDashboard(rig));
        // The state is pushed from the native side with no click before it, so the card has to
        // follow the report itself and not a command of its own.
        rig.root.native.send(native.toStdString());
        if (status.isEmpty()) {
            // No native VPN that we know of: the card says so and offers nothing.
            QVERIFY(rig.waitShown(QStringLiteral("embedded-vpn-unsupported")));
            QVERIFY(!rig.isShown(QStringLiteral("vpn-runtime-status")));
        } else {
            QVERIFY(waitFor([&] { return rig.text(kStatus) == status; }));
            QVERIFY(!rig.isShown(QStringLiteral("embedded-vpn-unsupported")));
        }
        // Checked in both branches: even the unsupported card keeps a button that reads
        // "Подключить", merely disabled.
        QCOMPARE(rig.text(kAction), label);
        QCOMPARE(rig.isEnabled(kAction), enabled);
        // The progress ring is found under the button's key with "-progress" added, and it must be
        // there exactly in the busy rows.
        QCOMPARE(rig.isShown(kAction + QStringLiteral("-progress")), busy);
        // Only a settled state without a choice to make leaves the "no location" text out.
        QVERIFY(!rig.isShown(QStringLiteral("embedded-vpn-no-location")));
    }

    // A measurement in flight holds the action back, even over a running tunnel.
    void measuringPingsShowsProgressAndDisables() {
        ScreenRig rig;
        // The probe is put into the options before showDashboard starts the application. The flag
        // is still down here, so earlier measurements run through unhindered.
        const auto held = useLoopbackProbe(rig);
        QVERIFY(showDashboard(rig));
        QVERIFY(connectFromTheCard(rig));
        QVERIFY(rig.click(QStringLiteral("server-selection-card")));
        QVERIFY(rig.waitShown(kServerList));
        // The refresh button has to be enabled before the flag goes up; otherwise the click would
        // fall on a disabled button and no measurement would start.
        QVERIFY(waitFor([&] { return rig.isEnabled(QStringLiteral("server-refresh-ping")); }));
        // Raised before the click so that the workers stop in the probe and the measurement lasts
        // while both screens are looked at.
        held->store(true);
        QVERIFY(rig.click(QStringLiteral("server-refresh-ping")));
        QVERIFY(waitFor([&] { return rig.root.vpn().isMeasuringPings(); }));
        // The action stays where it was, under its name, held back, with
        // a progress ring for its icon.
        QVERIFY(rig.waitShown(QStringLiteral("server-refresh-ping-progress")));
        QVERIFY(rig.isShown(QStringLiteral("server-refresh-ping")));
        QVERIFY(!rig.isEnabled(QStringLiteral("server-refresh-ping")));
        QCOMPARE(rig.property(QStringLiteral("server-refresh-ping"), "busy").toBool(), true);
        QCOMPARE(rig.property(QStringLiteral("server-refresh-ping-progress"), "size").toDouble(), 20.0);
        // Choosing a server is held back as well, which the tile shows through its blocked
        // property.
        QCOMPARE(rig.property(QStringLiteral("server-auto-option"), "blocked").toBool(), true);
        // Going back does not end the measurement, so the dashboard's own button must now show the
        // ring and be disabled, still under the name "Отключить" because the tunnel runs on.
        QVERIFY(rig.click(QStringLiteral("page-back")));
        QVERIFY(rig.waitGone(kServerList));
        QVERIFY(rig.waitShown(kAction + QStringLiteral("-progress")));
        QCOMPARE(rig.text(kAction), QStringLiteral("Отключить"));
        QVERIFY(!rig.isEnabled(kAction));
        // Lets the workers go on. The ring must then disappear and the same disconnect become
        // available again, without a new connection.
        held->store(false);
        QVERIFY(waitFor([&] { return !rig.root.vpn().isMeasuringPings() && rig.isEnabled(kAction); }));
        QVERIFY(!rig.isShown(kAction + QStringLiteral("-progress")));
        QCOMPARE(rig.text(kAction), QStringLiteral("Отключить"));
    }

    // Checks that the picker chooses nothing by itself. Neither a list of two nor the removal of
    // the chosen device may leave an index other than -1 or an enabled bind button, so a computer
    // can't be bound to a device the user did not pick.
    void aVanishedCandidateLeavesNoChoice() {
        ScreenRig rig;
        QVERIFY(showDashboard(rig, false));
        QVERIFY(rig.waitShown(kPicker));
        // A second Linux device (in place of the phone, for the device limit).
        SessionController& session = rig.session();
        // The phone goes first, since the new device would otherwise run into the limit.
        QVERIFY(awaitTask(session.deleteDevice(deviceIdByLabel(session, QStringLiteral("Телефон")))));
        QVERIFY(awaitTask(session.createDevice(QStringLiteral("Второй Linux"), QStringLiteral("linux"))));
        // The id is looked up by label because the picker's entries are keyed by device id, and
        // the entry to click is needed below.
        const QString secondId = deviceIdByLabel(session, QStringLiteral("Второй Linux"));
        QVERIFY(!secondId.isEmpty());
        // The picker lists the candidates of the current VPN device, so this has to be loaded
        // again before the new one can appear.
        awaitTask(session.reloadCurrentVpnDevice());
        QVERIFY(waitFor([&] { return rig.property(kPicker, "count").toInt() == 2; }));
        QCOMPARE(rig.property(kPicker, "currentIndex").toInt(), -1);
        QVERIFY(!rig.isEnabled(kBind));

        QVERIFY(rig.click(kPicker));
        const QString entry = QStringLiteral("embedded-vpn-candidate-") + secondId;
        QVERIFY(rig.waitShown(entry));
        QVERIFY(rig.click(entry));
        QVERIFY(waitFor([&] { return rig.isEnabled(kBind); }));
        QCOMPARE(rig.property(kPicker, "currentText").toString(), QStringLiteral("Второй Linux · Linux"));

        // Deletes the very device that is selected. The selection is not saved anywhere yet, as
        // the bind button has not been pressed.
        QVERIFY(awaitTask(session.deleteDevice(secondId)));
        awaitTask(session.reloadCurrentVpnDevice());
        QVERIFY(waitFor([&] { return rig.property(kPicker, "count").toInt() == 1; }));
        // One candidate remains, and it must not slide into the place of the vanished one: the
        // index goes back to -1 and the field to its prompt.
        QCOMPARE(rig.property(kPicker, "currentIndex").toInt(), -1);
        QCOMPARE(rig.property(kPicker, "displayText").toString(), QStringLiteral("Выберите устройство"));
        QVERIFY(!rig.isEnabled(kBind));
    }

    // The last snapshot still holds the tunnel's figures after a failure;
    // the panel shows zeros all the same.
    void thePanelShowsZerosUnlessConnected() {
        ScreenRig rig;
        QVERIFY(showDashboard(rig));
        // Checked once before any tunnel, so that the zeros after the failure can be compared with
        // the panel's true idle look.
        expectIdlePanel(rig);
        // The four figures share one fixed width, so the panel does not shift as their texts grow.
        for (const char* metric : {"vpn-sent", "vpn-received", "vpn-upload-rate", "vpn-download-rate"}) {
            QCOMPARE(rig.find(QString::fromLatin1(metric))->width(), 132.0);
        }
        QVERIFY(connectFromTheCard(rig));
        // Real traffic must be on the panel first; without it the zeros at the end would prove
        // nothing.
        QVERIFY(waitFor([&] { return rig.text(QStringLiteral("vpn-sent")) != QStringLiteral("0 B"); }));
        // A tunnel that was up and fell over is being brought back.
        rig.root.native.send(std::string("error"));
        QVERIFY(waitFor([&] { return rig.text(kStatus) == QStringLiteral("Переподключение… Попытка 1 из 3."); }));
        QCOMPARE(rig.text(QStringLiteral("embedded-vpn-action")), QStringLiteral("Отключить"));
        // The snapshot still has traffic at this point, so the zeros that follow come from the
        // panel's rule and not from lost data.
        QVERIFY(rig.root.vpn().runtimeSnapshot().trafficAvailable());
        expectIdlePanel(rig);
    }

    // Pulling the page down past its top reloads the account; the ring shows
    // until the reload is answered.
    void pullingDownReloadsWithItsRing() {
        ScreenRig rig;
        QVERIFY(showDashboard(rig));
        // Waits out the requests made at start, since one of them could otherwise use up the
        // single delayed answer set below.
        QVERIFY(waitFor([&] { return !rig.session().isBusy(); }));
        // Holds back one answer by 1.5 seconds, which keeps the ring on the screen long enough to
        // be seen.
        rig.root.service.fault("GET", "/api/v1/me", {{"kind", "delay"}, {"delay_ms", 1500}, {"count", 1}});
        const int before = rig.root.service.service->requestCount("/api/v1/me");
        QQuickView* view = rig.view.get();
        const int x = view->width() / 2;
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(x, 150));
        // The drag goes down in 21 moves of 20 pixels, 10 ms apart, ending 410 pixels below the
        // press. Small steps make it a pull that the page can follow; a single jump would not look
        // like a finger's movement.
        for (int y = 160; y <= 560; y += 20) QTest::mouseMove(view, QPoint(x, y), 10);
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(x, 560), 10);
        QVERIFY(rig.waitShown(QStringLiteral("dashboard-pull-progress")));
        QCOMPARE(rig.property(QStringLiteral("dashboard-pull-progress"), "strokeWidth").toDouble(), 2.5);
        QVERIFY(rig.waitGone(QStringLiteral("dashboard-pull-progress")));
        // The ring alone does not prove a reload, so the service must also have counted a further
        // request for the account.
        QVERIFY(rig.root.service.service->requestCount("/api/v1/me") > before);
        QVERIFY(!rig.session().isBusy());
    }

    // The session time keeps its width whatever its digits, so it does not
    // jitter as it counts.
    void theSessionTimeHasTabularDigits() {
        // Zeros and ones differ in width in many fonts, so "00:00:00" and "11:11:11" at the same
        // size and weight show whether the digits stand in equal cells.
        ScreenRig rig;
        rig.show();
        auto wide = rig.create("import QtQuick\nimport Quorix.App\nTabularText { text: \"00:00:00\"; font.pixelSize: 24; font.weight: Font.ExtraBold }");
        auto narrow = rig.create("import QtQuick\nimport Quorix.App\nTabularText { text: \"11:11:11\"; font.pixelSize: 24; font.weight: Font.ExtraBold }");
        QVERIFY(wide && narrow);
        const double width = qobject_cast<QQuickItem*>(wide.get())->implicitWidth();
        // Two items that were never laid out would both have width 0 and compare equal, so the
        // width has to be real first.
        QVERIFY(width > 0);
        QCOMPARE(qobject_cast<QQuickItem*>(narrow.get())->implicitWidth(), width);
        QCOMPARE(narrow->property("text").toString(), QStringLiteral("11:11:11"));
    }

    // The latency is kept as QML source text and not as a number, so that one column can hold both
    // figures and "undefined". The rows stand on either side of the limits at 120 and 250.
    void pingColoursByBucket_data() {
        QTest::addColumn<QByteArray>("latency");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QColor>("colour");
        const QColor green(0xFF00E676);
        const QColor amber(0xFFFFC400);
        const QColor red(0xFFFFB4AB);
        const QColor muted(0xFF8E9099);
        QTest::newRow("120") << QByteArray("120") << "120 мс" << green;
        QTest::newRow("121") << QByteArray("121") << "121 мс" << amber;
        QTest::newRow("250") << QByteArray("250") << "250 мс" << amber;
        QTest::newRow("251") << QByteArray("251") << "251 мс" << red;
        QTest::newRow("0") << QByteArray("0") << "0 мс" << muted;
        QTest::newRow("unknown") << QByteArray("undefined") << "—" << muted;
    }
    void pingColoursByBucket() {
        QFETCH(QByteArray, latency);
        QFETCH(QString, label);
        QFETCH(QColor, colour);
        ScreenRig rig;
        rig.show();
        // The tile is created on its own with the latency written into its source, so no
        // controller or measurement takes part: this checks that the tile applies the colour rule.
        auto tile = rig.create("import Quorix.App\nServerOptionTile { title: \"de-1\"; showsPing: true; latency: " +
                               latency + " }");
        QVERIFY(tile);
        QCOMPARE(tile->property("pingText").toString(), label);
        QCOMPARE(tile->property("pingColor").value<QColor>(), colour);
    }

    void anEmptyNodeList() {
        ScreenRig rig;
        QVERIFY(showDashboard(rig, false));
        // The account is signed in but not bound, so it has no nodes yet and the card must say so
        // instead of promising a node after connecting.
        QCOMPARE(rig.text(QStringLiteral("server-selection-node")), QStringLiteral("Доступные узлы пока не получены"));
        QCOMPARE(rig.text(QStringLiteral("server-selection-latency")), QStringLiteral("—"));
        QCOMPARE(rig.text(QStringLiteral("server-selection-mode")), QStringLiteral("Автоматически"));
        QVERIFY(rig.click(QStringLiteral("server-selection-card")));
        QVERIFY(rig.waitShown(kServerList));
        for (const char* key : {"server-auto-option", "server-nodes-heading", "server-nodes-empty",
                                "server-latency-notice"}) {
            // The key is passed as the message, so a failure in the loop names the missing
            // element.
            QVERIFY2(rig.isShown(QString::fromLatin1(key)), key);
        }
        QCOMPARE(rig.property(QStringLiteral("server-auto-option"), "subtitle").toString(),
                 QStringLiteral("Рекомендуется · минимальный доступный ping"));
        // An empty list is an ordinary state with its own text, not an error.
        QVERIFY(!rig.isShown(QStringLiteral("server-selection-error")));
        for (const std::string& code : kNodeCodes) {
            QVERIFY(!rig.isShown(QStringLiteral("server-node-") + QString::fromStdString(code)));
        }
    }

    void tapsAreIgnoredWhileConnecting() {
        ScreenRig rig;
        QVERIFY(showDashboard(rig));
        QVERIFY(rig.click(QStringLiteral("server-selection-card")));
        QVERIFY(rig.waitShown(kServerList));
        // The code is read from the controller so that the tile's key matches a node that really
        // is on the list.
        const QString node = QStringLiteral("server-node-") + rig.root.vpn().nodesSortedByPing().last().node().code();
        QVERIFY(rig.waitShown(node));
        rig.root.native.send(std::string("connecting"));
        QVERIFY(waitFor([&] { return rig.root.vpn().state() == EmbeddedVpnState::connecting; }));
        // The controller knows the new state before the screen has caught up. The taps below test
        // the tiles, so the screen must have blocked them first.
        QVERIFY(waitFor([&] { return !rig.isEnabled(QStringLiteral("server-refresh-ping")); }));
        // click() succeeding means that the tap was delivered. That it had no effect shows in the
        // list staying open and the mode staying automatic.
        QVERIFY(rig.click(node));
        QVERIFY(rig.click(QStringLiteral("server-auto-option")));
        QVERIFY(rig.isShown(kServerList));
        QCOMPARE(rig.root.vpn().selectionMode(), VpnServerSelectionMode::automatic);

        // Settled again, the same tap chooses the node and closes the screen.
        // The screen's own answer to the settling comes after any choice the
        // ignored taps would have made: still the list, still automatic.
        rig.root.native.send(std::string("disconnected"));
        QVERIFY(waitFor([&] { return rig.isEnabled(QStringLiteral("server-refresh-ping")); }));
        QVERIFY(rig.isShown(kServerList));
        QCOMPARE(rig.root.vpn().selectionMode(), VpnServerSelectionMode::automatic);
        // Uses the same tile as the ignored tap, so the state is the one thing that differs
        // between the two.
        QVERIFY(rig.click(node));
        QVERIFY(rig.waitGone(kServerList));
        QCOMPARE(rig.root.vpn().selectionMode(), VpnServerSelectionMode::manual);
        QCOMPARE(rig.text(QStringLiteral("server-selection-mode")), QStringLiteral("Вручную"));
    }

    void refreshingTheServerList() {
        ScreenRig rig;
        QVERIFY(showDashboard(rig));
        QVERIFY(rig.text(QStringLiteral("servers-last-updated")).startsWith(QStringLiteral("Обновлено ")));
        // The result text must be absent before the click, so that its appearance afterwards can
        // be put down to this refresh.
        QVERIFY(!rig.isShown(QStringLiteral("servers-refresh-result")));
        QVERIFY(rig.click(QStringLiteral("servers-refresh")));
        QVERIFY(rig.waitShown(QStringLiteral("servers-refresh-result")));
        QVERIFY(!rig.text(QStringLiteral("servers-refresh-result")).isEmpty());
        QVERIFY(rig.text(QStringLiteral("servers-last-updated")).contains(QStringLiteral(" · ревизия ")));
        // The button is enabled again only when the refresh is over, so the check below also
        // covers a screen that would open late.
        QVERIFY(waitFor([&] { return rig.isEnabled(QStringLiteral("servers-refresh")); }));
        // The button inside the card does not open the card's screen.
        QVERIFY(!rig.isShown(kServerList));
    }

    void theSummaryCards() {
        ScreenRig rig;
        QVERIFY(showDashboard(rig));
        // The status arrives by its own request and may come later than the dashboard, so the text
        // is read after the session has it.
        QVERIFY(waitFor([&] { return rig.session().serviceStatus().has_value(); }));
        QVERIFY(rig.text(QStringLiteral("service-status-text")).startsWith(QStringLiteral("Работает. Активных узлов: ")));
        QVERIFY(rig.isShown(QStringLiteral("tariff-tags")));
        QVERIFY(!rig.isShown(QStringLiteral("tariffs-empty")));
        QVERIFY(!rig.text(QStringLiteral("profiles-summary-text")).isEmpty());
        // The cards stand in their order below the VPN card.
        double previous = -1;
        // Each card must lie lower than the one before it. Starting from -1 lets the first card
        // stand at 0 and still pass, and two cards at the same height would fail.
        for (const char* key : {"embedded-vpn-card", "service-status-card", "server-selection-card",
                                "profiles-summary-card", "vizidu-payments-card"}) {
            QQuickItem* card = rig.find(QString::fromLatin1(key));
            QVERIFY2(card && card->isVisible(), key);
            QVERIFY2(card->y() > previous, key);
            previous = card->y();
        }
        // The profiles and tariffs cards open their screens over the home.
        QVERIFY(rig.click(QStringLiteral("profiles-summary-card")));
        QVERIFY(rig.waitShown(QStringLiteral("profiles-list")));
        // The profiles screen is closed first, because the next card to be clicked is on the
        // dashboard below it.
        QVERIFY(rig.click(QStringLiteral("page-back")));
        QVERIFY(rig.waitGone(QStringLiteral("profiles-list")));
        QVERIFY(rig.click(QStringLiteral("vizidu-payments-card")));
        QVERIFY(rig.waitGone(QStringLiteral("home-dashboard")));
    }

    // Bind this computer, connect, watch the tunnel's figures, pin a server,
    // disconnect.
    void fromBindingToDisconnect() {
        ScreenRig rig;
        // The returned flag is dropped on purpose: nothing has to be held here, and the callback
        // keeps its own share of it.
        useLoopbackProbe(rig);
        // Unbound and 480 wide, so the whole walk also runs in a narrow window, unlike the other
        // tests with their default of 1100.
        QVERIFY(showDashboard(rig, false, 480));
        QVERIFY(rig.waitShown(kPicker));
        // Before binding, the card offers the picker in place of the connect action; after binding
        // it is the other way round.
        QVERIFY(!rig.isShown(kAction));
        const QString candidate = rig.session().currentVpnDevice()->candidates().first().id();
        QVERIFY(rig.click(kPicker));
        QVERIFY(rig.click(QStringLiteral("embedded-vpn-candidate-") + candidate));
        QVERIFY(waitFor([&] { return rig.isEnabled(kBind); }));
        QVERIFY(rig.click(kBind));

        QVERIFY(rig.waitShown(QStringLiteral("embedded-vpn-main")));
        QVERIFY(!rig.isShown(kPicker));
        QCOMPARE(rig.text(QStringLiteral("embedded-vpn-device")), QStringLiteral("Домашний Linux · Linux"));
        QVERIFY(waitFor([&] { return rig.text(kStatus) == QStringLiteral("VPN отключён.") && rig.isEnabled(kAction); }));
        expectIdlePanel(rig);
        QCOMPARE(rig.text(QStringLiteral("vpn-selection-mode")), QStringLiteral("Автоматически"));
        // The nodes are known now that the computer is bound, but none is in use, so this is the
        // text that promises a node after connecting.
        QCOMPARE(rig.text(QStringLiteral("server-selection-node")),
                 QStringLiteral("Узел будет определён после подключения"));

        QVERIFY(connectFromTheCard(rig));
        QCOMPARE(rig.text(kStatus), QStringLiteral("VPN подключён."));
        // The figures come with the statistics polls after the connection is up, so they are
        // waited for; the session time needs at least one full second to leave zero.
        QVERIFY(waitFor([&] {
            return rig.text(QStringLiteral("vpn-sent")) != QStringLiteral("0 B") &&
                   rig.text(QStringLiteral("vpn-session-duration")) != QStringLiteral("00:00:00") &&
                   rig.text(QStringLiteral("vpn-actual-server")).contains(QStringLiteral(" · "));
        }));
        QVERIFY(rig.text(QStringLiteral("vpn-upload-rate")).endsWith(QStringLiteral("/s")));

        // Pin the node measured slowest (or, unmeasured, the last in order).
        QVERIFY(rig.click(QStringLiteral("server-selection-card")));
        QVERIFY(rig.waitShown(kServerList));
        QVERIFY(waitFor([&] { return rig.isEnabled(QStringLiteral("server-refresh-ping")); }));
        QVERIFY(rig.click(QStringLiteral("server-refresh-ping")));
        // The order by ping is final only once the measurement has ended. Picking the last node
        // earlier could choose a tile that moves before it is clicked.
        QVERIFY(waitFor([&] { return !rig.root.vpn().isMeasuringPings(); }));
        // A copy, because its code is needed again after the list has been refreshed and the
        // screen closed.
        const EmbeddedVpnNodeOption chosen = rig.root.vpn().nodesSortedByPing().last();
        const QString tile = QStringLiteral("server-node-") + chosen.node().code();
        QVERIFY(rig.waitShown(tile));
        // Both endings are allowed, since a node may stay unmeasured; the tile then shows the
        // dash.
        QVERIFY(rig.property(tile, "pingText").toString().endsWith(QStringLiteral(" мс")) ||
                rig.property(tile, "pingText").toString() == QStringLiteral("—"));
        // The statistics polls of the running tunnel leave the tiles in place.
        QQuickItem* const shownTile = rig.find(tile);
        QSignalSpy polls(&rig.root.vpn(), &EmbeddedVpnController::changed);
        QVERIFY(waitFor([&] { return polls.count() >= 3; }));
        // The same item after three change signals means that the tile was updated in place. A
        // list rebuilt at each poll would give a new item, and a tap could be lost between press
        // and release.
        QCOMPARE(rig.find(tile), shownTile);
        QVERIFY(rig.click(tile));
        QVERIFY(rig.waitGone(kServerList));
        QCOMPARE(rig.text(QStringLiteral("vpn-selection-mode")), QStringLiteral("Вручную"));
        QCOMPARE(rig.text(QStringLiteral("server-selection-mode")), QStringLiteral("Вручную"));
        // The server was pinned while the tunnel was running, so the test waits until it is
        // connected with the card naming the chosen node, which shows that the choice has taken
        // effect.
        QVERIFY(waitFor([&] {
            return rig.root.connected() &&
                   rig.text(QStringLiteral("server-selection-node")).endsWith(QStringLiteral(" · ") + chosen.node().code());
        }));

        // Changing the server may keep the action busy for a while, so the disconnect waits until
        // the button can be pressed.
        QVERIFY(waitFor([&] { return rig.isEnabled(kAction) && rig.text(kAction) == QStringLiteral("Отключить"); }));
        QVERIFY(rig.click(kAction));
        QVERIFY(waitFor([&] { return rig.text(kStatus) == QStringLiteral("VPN отключён."); }));
        QVERIFY(waitFor([&] { return rig.text(kAction) == QStringLiteral("Подключить") && rig.isEnabled(kAction); }));
        // Ends where the walk began: the panel is back to zeros, although the session has had
        // traffic and a running time.
        expectIdlePanel(rig);
    }
};

// Supplies main() with the application object and runs the slots. The class has Q_OBJECT inside a
// .cpp file, so moc's output has to be included below it, in this same file, for its meta-object
// to be defined.
QTEST_MAIN(DashboardScreensTest)
#include "dashboard_screens_test.moc"
