// The dashboard driven as a user would, with the whole VPN underneath as the
// program wires it: the demo service's account and nodes, the controllers,
// the native channel and session manager, the real helper program started
// through a stand-in for pkexec, and the runtime stand-in it runs. Bind this
// computer, connect, watch the live figures, pin a server and see the
// runtime's selector follow, disconnect, and nothing is left running.
#include "dashboard_keys.h"
#include "tests/support/build_tree_path.h"
#include "support/embedded_vpn_native_rig.h"
#include "support/screen_rig.h"

#include "host/vpn/channel.h"
#include "host/vpn/session_manager.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace quorix::testing;
using namespace dashboard_keys;
namespace toolkit = quorix::toolkit;
namespace vpn = quorix::vpn;

namespace {

// The host's side of the VPN channel, as the main window keeps it; it takes
// over the channel names from the rig's scripted stand-in.
class NativeVpnHost {
public:
    NativeVpnHost(toolkit::BinaryMessenger& hostSide, vpn::WindowsVpnManagerOptions options) {
        _manager = std::make_unique<vpn::WindowsVpnManager>(
            [this](quorix::WindowsVpnState) {
                QMetaObject::invokeMethod(
                    &_uiThread, [this] { if (_channel) _channel->onStateChanged(); }, Qt::QueuedConnection);
            },
            std::move(options));
        _channel = std::make_unique<vpn::EmbeddedVpnChannel>(hostSide, *_manager);
    }
    ~NativeVpnHost() {
        _manager->Disconnect();
        _channel.reset();
        _manager.reset();
    }

private:
    QObject _uiThread;
    std::unique_ptr<vpn::WindowsVpnManager> _manager;
    std::unique_ptr<vpn::EmbeddedVpnChannel> _channel;
};

}  // namespace

class DashboardNativeWalkTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { registerScreenTypes(); }

    void bindConnectPinAServerAndDisconnect() {
        NativeVpnFolder folder(QString::fromStdString(quorix::testing::BuildTreePath(QUORIX_TEST_HELPER_HOST)), QString::fromStdString(quorix::testing::BuildTreePath(QUORIX_TEST_RUNTIME_STUB)));
        QVERIFY(folder.isValid());
        {
            ScreenRig rig;
            rig.root.configure = [](QuorixAppOptions& options) {
                options.embeddedVpn.probeSocket = loopbackProbeSocket();
                options.embeddedVpn.connectLimit = std::chrono::seconds(60);
            };
            NativeVpnHost native(rig.root.hub.hostSide(), folder.managerOptions("check=5000,stabilization=300"));
            rig.show(1100, 760);
            QVERIFY(rig.initialize());
            QVERIFY(rig.waitShown(QStringLiteral("login-screen")));
            QVERIFY(rig.root.session->signIn());
            QVERIFY(rig.waitShown(QStringLiteral("home-dashboard")));

            // Bind this computer to the account's device offered for it.
            QVERIFY(rig.waitShown(kPicker));
            const QString candidate = rig.session().currentVpnDevice()->candidates().first().id();
            QVERIFY(rig.click(kPicker));
            QVERIFY(rig.click(QStringLiteral("embedded-vpn-candidate-") + candidate));
            QVERIFY(waitFor([&] { return rig.isEnabled(kBind); }));
            QVERIFY(rig.click(kBind));
            QVERIFY(rig.waitShown(QStringLiteral("embedded-vpn-main")));
            QVERIFY(waitFor([&] { return rig.isEnabled(kAction) && rig.text(kAction) == QStringLiteral("Подключить"); }));

            // Connect: the helper starts the runtime, which reports statistics.
            QVERIFY(rig.click(kAction));
            QVERIFY2(waitFor([&] { return rig.text(kStatus) == QStringLiteral("VPN подключён."); }, 60000),
                     qPrintable(rig.text(kStatus) + QLatin1Char(' ') +
                                rig.root.vpn().errorMessage().value_or(QString())));
            QVERIFY(!folder.leftRunning().empty());
            QVERIFY(waitFor([&] {
                return rig.text(QStringLiteral("vpn-session-duration")) != QStringLiteral("00:00:00") &&
                       rig.text(QStringLiteral("vpn-actual-server")).contains(QStringLiteral(" · "));
            }, 30000));
            // The figures keep moving, once a second.
            const QString firstDuration = rig.text(QStringLiteral("vpn-session-duration"));
            QVERIFY(waitFor([&] { return rig.text(QStringLiteral("vpn-session-duration")) != firstDuration; }, 10000));

            // Pin the last server of the list; the runtime's selector follows.
            QVERIFY(rig.click(QStringLiteral("server-selection-card")));
            QVERIFY(rig.waitShown(kServerList));
            const EmbeddedVpnNodeOption chosen = rig.root.vpn().nodesSortedByPing().last();
            const QString tile = QStringLiteral("server-node-") + chosen.node().code();
            QVERIFY(rig.waitShown(tile));
            QVERIFY(rig.click(tile));
            QVERIFY(rig.waitGone(kServerList, 30000));
            // The runtime's outbound of a node is named by its place in the list.
            const qsizetype place = rig.root.vpn().nodes().indexOf(chosen);
            QVERIFY(place >= 0);
            const std::optional<QString> tag = QStringLiteral("quorix-node-%1").arg(place + 1);
            QVERIFY(waitFor([&] {
                return awaitTask(rig.root.vpn().platform().getRuntimeSnapshot()).routeSelectionTag() == tag;
            }, 20000));
            QCOMPARE(rig.text(QStringLiteral("server-selection-mode")), QStringLiteral("Вручную"));
            QVERIFY(waitFor([&] {
                return rig.text(QStringLiteral("server-selection-node")).endsWith(QStringLiteral(" · ") +
                                                                                 chosen.node().code());
            }, 20000));

            // Disconnect: the tunnel, the helper and the runtime are gone.
            QVERIFY(waitFor([&] { return rig.isEnabled(kAction) && rig.text(kAction) == QStringLiteral("Отключить"); }));
            QVERIFY(rig.click(kAction));
            QVERIFY(waitFor([&] { return rig.text(kStatus) == QStringLiteral("VPN отключён."); }, 30000));
            QVERIFY(waitFor([&] { return rig.text(kAction) == QStringLiteral("Подключить") && rig.isEnabled(kAction); }));
            QCOMPARE(rig.text(QStringLiteral("vpn-session-duration")), QStringLiteral("00:00:00"));
        }
        QVERIFY(waitFor([&] { return folder.leftRunning().empty(); }, 15000));
        const std::string reports = folder.sanitizerReports();
        QVERIFY2(reports.empty(), reports.c_str());
    }
};

QTEST_MAIN(DashboardNativeWalkTest)
#include "dashboard_native_walk_test.moc"
