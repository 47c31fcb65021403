// The application's root with the real controllers: the session against the
// demo service, the VPN controller against a scripted native side that runs
// the runtime stand-in, the update controller against the same demo, and a
// scripted link host. Automatic connect once per sign-in, whatever arrives
// first; sign-out shuts the VPN down; resume checks for updates and
// reconciles; a start link reaches the session.
#include "app.h"

#include "support/root_rig.h"
#include "tests/support/await_task.h"

#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"
#include "toolkit/qt_task_runner.h"

#include <QDeadlineTimer>
#include <QTest>

#include <functional>
#include <memory>

using namespace quorix::testing;
namespace toolkit = quorix::toolkit;
using namespace std::chrono_literals;

namespace {

bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 15000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

}  // namespace

class QuorixAppTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void autoConnectsOnceWhenThePreferencesComeFirst() {
        RootRig rig(true);
        rig.mount();
        QVERIFY(waitUntil([&] { return rig.app->vpnPreferences()->isInitialized(); }));
        awaitTask((*rig.session)->initialize());
        QCOMPARE(rig.connectsBeforeMarker(), 0);  // signed out: nothing to connect
        QVERIFY(rig.signIn());
        QVERIFY(waitUntil([&] { return rig.connected(); }));
        awaitTask((*rig.session)->reload());
        QCOMPARE(rig.connectsBeforeMarker(), 1);
    }

    void autoConnectsOnceWhenTheDeviceDataComesFirst() {
        RootRig rig(true);
        awaitTask((*rig.session)->initialize());
        QVERIFY(rig.signIn());
        QVERIFY((*rig.session)->currentVpnDevice().has_value());
        rig.mount();
        QString trace;
        QObject::connect(&rig.vpn(), &EmbeddedVpnController::changed, [&] {
            trace += rig.vpn().stateName() + QLatin1Char('/') + rig.vpn().errorMessage().value_or(QString()) +
                     QStringLiteral("/c%1/g%2/n%3/p%4/a%5/d%6/%7 ")
                         .arg(rig.native.count("connect"))
                         .arg(rig.native.count("getState"))
                         .arg(rig.vpn().nodes().size())
                         .arg(rig.app->vpnPreferences()->isInitialized())
                         .arg(rig.app->state()._autoConnectAttempted)
                         .arg(rig.native.count("disconnect"))
                         .arg(QString::fromStdString(rig.native.calls.empty() ? std::string() : rig.native.calls.back()));
        });
        QVERIFY2(waitUntil([&] { return rig.connected(); }), qPrintable(trace));
        QCOMPARE(rig.connectsBeforeMarker(), 1);
    }

    void noAutoConnectWhenTheUserDidNotAskForIt() {
        RootRig rig(false);
        rig.mount();
        awaitTask((*rig.session)->initialize());
        QVERIFY(rig.signIn());
        QVERIFY(waitUntil([&] { return !rig.vpn().nodes().isEmpty(); }));
        QCOMPARE(rig.connectsBeforeMarker(), 0);
    }

    void aManualDisconnectStaysUntilTheNextSignIn() {
        RootRig rig(true);
        rig.mount();
        awaitTask((*rig.session)->initialize());
        QVERIFY(rig.signIn());
        QVERIFY(waitUntil([&] { return rig.connected(); }));

        awaitTask(rig.vpn().disconnect());
        QVERIFY(waitUntil([&] { return rig.vpn().state() == EmbeddedVpnState::disconnected; }));
        awaitTask((*rig.session)->reload());
        QCOMPARE(rig.connectsBeforeMarker(), 1);

        // Signing out shuts the VPN session down and forgets the nodes ...
        awaitTask((*rig.session)->logout());
        QVERIFY(waitUntil([&] { return rig.vpn().nodes().isEmpty(); }));
        // ... and the next sign-in connects again.
        QVERIFY(rig.signIn());
        QVERIFY(waitUntil([&] { return rig.connected(); }));
        QCOMPARE(rig.connectsBeforeMarker(), 2);
    }

    void anEndedAccountShutsTheVpnDown() {
        RootRig rig(true);
        rig.mount();
        awaitTask((*rig.session)->initialize());
        QVERIFY(rig.signIn());
        QVERIFY(waitUntil([&] { return rig.connected(); }));
        const int disconnects = rig.native.count("disconnect");
        rig.service.endAllSessions();
        awaitTask((*rig.session)->reload());
        QVERIFY(!(*rig.session)->user());
        QVERIFY(waitUntil([&] { return rig.native.count("disconnect") > disconnects; }));
        QVERIFY(waitUntil([&] { return rig.vpn().state() == EmbeddedVpnState::disconnected; }));
        QVERIFY(rig.vpn().nodes().isEmpty());
    }

    void returningToTheForegroundChecksAndReconciles() {
        RootRig rig(false);
        rig.mount();
        const std::string manifest = "/api/v1/releases/linux/latest";
        QVERIFY(waitUntil([&] { return rig.service.service->requestCount(manifest) == 1; }));
        // The start's own check is over: a return while it runs would find
        // the updater busy and check nothing.
        QVERIFY(waitUntil([&] { return !rig.app->appUpdate()->isChecking(); }));
        auto& state = rig.app->state();
        const int stateQueries = rig.native.count("getState");
        state.didChangeAppLifecycleState(Qt::ApplicationActive);  // the start itself
        state.didChangeAppLifecycleState(Qt::ApplicationInactive);  // minimised: nothing
        rig.clock = rig.clock.addSecs(6 * 3600);
        state.didChangeAppLifecycleState(Qt::ApplicationActive);
        QVERIFY(waitUntil([&] { return rig.service.service->requestCount(manifest) >= 2; }));
        QVERIFY(waitUntil([&] { return rig.native.count("getState") >= stateQueries + 1; }));
        // A check or query started by the start or the minimising would come
        // before these follow-ups: once they are in, exactly one of each
        // belongs to the return.
        QVERIFY(waitUntil([&] { return !rig.app->appUpdate()->isChecking(); }));
        const std::size_t marker = rig.native.calls.size();
        awaitTask(rig.vpn().reconcileNativeState());
        awaitTask(rig.app->appUpdate()->check(true));
        QCOMPARE(rig.service.service->requestCount(manifest), 3);
        QCOMPARE(rig.native.count("getState"), stateQueries + 2);
        QCOMPARE(std::vector<std::string>(rig.native.calls.begin() + static_cast<std::ptrdiff_t>(marker),
                                          rig.native.calls.end()),
                 std::vector<std::string>{"getState"});
    }

    void aStartLinkReachesTheSession() {
        RootRig rig(false);
        rig.links.startLink = "quorix://verified?status=email_verified";
        rig.mount();
        QVERIFY(waitUntil([&] { return (*rig.session)->showEmailVerifiedNotice(); }));
    }

    void qmlReadsTheControllers() {
        RootRig rig(false);
        rig.mount();
        QCOMPARE(rig.app->property("session").value<SessionController*>(), rig.session->controller.get());
        QVERIFY(rig.app->property("embeddedVpn").value<EmbeddedVpnController*>() != nullptr);
        QVERIFY(rig.app->property("appUpdate").value<AppUpdateController*>() != nullptr);
        QVERIFY(rig.app->property("externalNavigation").value<ExternalNavigationObject*>() != nullptr);
        QCOMPARE(rig.app->property("initialHomeIndex").toInt(), 0);
        rig.app->setProperty("initialHomeIndex", 2);
        QCOMPARE(rig.app->state()._initialHomeIndex, 2);
    }
};

QTEST_GUILESS_MAIN(QuorixAppTest)
#include "quorix_app_test.moc"
