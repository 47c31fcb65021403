// The session controller's device family, trial activation and this
// computer's VPN device against the demo service over HTTPS with injected
// faults: results, message fields, busy-flag refusals, notification counts
// and the sign-out that a 401 causes.
#include "support/session_controller_rig.h"

using namespace quorix::testing;

namespace {

// Says that the change was saved but the list was not refreshed. It is compared as a whole, so it
// must match the controller's text to the letter.
const QString kListNotRefreshed = QStringLiteral("Изменение сохранено, но список не обновился. Потяните экран вниз.");
// Says that the trial is active while its profiles are still being prepared. It is expected when
// the last readiness check still finds nothing usable.
const QString kTrialStillPreparing =
    QStringLiteral("Пробный доступ активирован. Профили ещё готовятся — обновите данные через минуту.");

// Finds the id of the first device with this label in the controller's current list, so the user
// has to be signed in with the list loaded. It throws when there is none, as QVERIFY cannot be
// used in a function that returns a value.
QString deviceId(const SessionController& controller, const QString& label) {
    for (const VpnDeviceSummary& device : controller.devices()) {
        if (device.label() == label) return device.id();
    }
    throw std::runtime_error("no such device: " + label.toStdString());
}

const QString kPhone = QStringLiteral("Телефон");
const QString kLinux = QStringLiteral("Домашний Linux");

// Gives a copy of the node with this code from the bound device. The result is empty when there is
// no device state, no bound device or no such node. Callers here use the result without checking
// it, so they must bind a device first.
std::optional<CurrentVpnNode> nodeOf(const SessionController& controller, const QString& code) {
    const auto& state = controller.currentVpnDevice();
    if (!state || !state->device()) return std::nullopt;
    for (const CurrentVpnNode& node : state->device()->nodes()) {
        if (node.code() == code) return node;
    }
    return std::nullopt;
}

}  // namespace

// The environment is started anew for each test function and each data row, so devices deleted,
// trials claimed and nodes disabled in one test are gone for the next.
class SessionControllerDevicesTest : public QObject {
    Q_OBJECT

    ServiceEnvironment _env;

private Q_SLOTS:
    void init() { _env.start(); }
    void cleanup() { _env.stop(); }

    void deviceChangesRefreshTheLists() {
        auto rig = _env.directRig();
        QVERIFY(rig->signIn());
        SessionController& controller = **rig;

        // The device lists are already up to date when the call returns. Change and reload
        // together give two notifications, unlike createPayment, where the reload adds two of its
        // own.
        QVERIFY(awaitTask(controller.deleteDevice(deviceId(controller, kPhone))));
        QVERIFY(!labelsOf(controller.devices()).contains(kPhone));
        // Two devices are left and each has six nodes, which makes 12 profiles.
        QCOMPARE(controller.profiles().size(), 12);
        QCOMPARE(rig->takeNotifications(), 2);

        // The blanks around the name are part of the test: the device is looked up below by the
        // trimmed label.
        QVERIFY(awaitTask(controller.createDevice(QStringLiteral("  Ноутбук "), QStringLiteral("linux"))));
        QVERIFY(labelsOf(controller.devices()).contains(QStringLiteral("Ноутбук")));
        QCOMPARE(controller.devicesOverview()->devices().size(), controller.devices().size());
        QCOMPARE(rig->takeNotifications(), 2);

        const QString laptop = deviceId(controller, QStringLiteral("Ноутбук"));
        QVERIFY(awaitTask(controller.updateDevicePlatform(laptop, QStringLiteral("android"))));
        // Goes by id and not by label, so that it is surely the same device that changed its
        // platform from linux to android.
        for (const VpnDeviceSummary& device : controller.devices()) {
            if (device.id() == laptop) QCOMPARE(device.platform(), QStringLiteral("android"));
        }
        QVERIFY(!controller.devicesMessage());
        QVERIFY(!controller.isMutatingDevice());
        QCOMPARE(rig->takeNotifications(), 2);
    }

    void acceptedDeletionWhoseListReloadFailsStillSucceeds() {
        auto rig = _env.directRig();
        QVERIFY(rig->signIn());
        // Breaks one list request only. The deletion goes through, the reload right after it is
        // dropped, and the later reloadDevices() works again.
        _env.fault("GET", "/api/v1/me/vpn-devices", {{"kind", "drop"}, {"count", 1}});

        QVERIFY(awaitTask(rig->controller->deleteDevice(deviceId(**rig, kPhone))));
        QCOMPARE(rig->controller->devicesMessage(), std::optional<QString>(kListNotRefreshed));
        // The list from before the deletion stays, with the deleted phone among its three devices.
        // Failing to reload must not empty it.
        QCOMPARE(rig->controller->devices().size(), 3);
        QCOMPARE(rig->takeNotifications(), 2);

        // The service did delete it: the next pull shows that.
        awaitTask(rig->controller->reloadDevices());
        QCOMPARE(rig->controller->devices().size(), 2);
        QVERIFY(!rig->controller->devicesMessage());
    }

    void deviceOperationsFailingWith401SignOut_data() {
        QTest::addColumn<QString>("operation");
        QTest::newRow("create") << "create";
        QTest::newRow("delete") << "delete";
        QTest::newRow("change platform") << "platform";
        // Here the deletion is accepted and only the reload of the list that follows is answered
        // with 401.
        QTest::newRow("list after an accepted deletion") << "list";
    }
    void deviceOperationsFailingWith401SignOut() {
        QFETCH(QString, operation);
        auto rig = _env.directRig();
        QVERIFY(rig->signIn());
        // Give errorMessage something to keep.
        _env.fault("GET", "/api/v1/tariffs", {{"kind", "status"}, {"status", 503}, {"count", 1}});
        awaitTask(rig->controller->reload());
        QCOMPARE(rig->controller->errorMessage(), std::optional<QString>(kGeneralFailure));
        // Needs the loaded list, so it is read before the sessions end. The notifications of the
        // failed reload are dropped right after it.
        const QString phone = deviceId(**rig, kPhone);
        rig->takeNotifications();

        // The "list" row leaves the session itself valid, because with ended sessions the deletion
        // would already fail. The other rows end the sessions, so the change itself meets the 401.
        if (operation == QLatin1String("list")) {
            _env.fault("GET", "/api/v1/me/vpn-devices", {{"kind", "status"}, {"status", 401}});
        } else {
            _env.endAllSessions();
        }
        // Starts as true so that the check below passes only if the call really returned false.
        bool result = true;
        if (operation == QLatin1String("create")) {
            result = awaitTask(rig->controller->createDevice(QStringLiteral("Ноутбук"), QStringLiteral("linux")));
        } else if (operation == QLatin1String("platform")) {
            result = awaitTask(rig->controller->updateDevicePlatform(phone, QStringLiteral("linux")));
        } else {
            // Serves both the "delete" and the "list" row, which differ only in where the 401
            // comes from.
            result = awaitTask(rig->controller->deleteDevice(phone));
        }
        // Holds for the "list" row too. A dropped list request leaves an accepted deletion a
        // success, but a 401 on the same request turns it into a failure, since the account is
        // signed out.
        QVERIFY(!result);
        QVERIFY(!rig->controller->user());
        QVERIFY(rig->controller->devices().isEmpty());
        QVERIFY(rig->controller->profiles().isEmpty());
        QVERIFY(!rig->controller->devicesMessage());
        QVERIFY(!rig->controller->isMutatingDevice());
        QCOMPARE(rig->controller->errorMessage(), std::optional<QString>(kGeneralFailure));
        QCOMPARE(rig->takeNotifications(), 2);
    }

    void addingADeviceWithoutAccessAsksForTheAccessPage() {
        auto rig = _env.directRig();
        QVERIFY(rig->signIn(kFreshEmail));
        // The fresh account has no access yet, so the device is refused. The refusal leaves both a
        // message and the request for the access page, and the user stays signed in.
        QVERIFY(!awaitTask(rig->controller->createDevice(QStringLiteral("Ноутбук"), QStringLiteral("linux"))));
        QVERIFY(rig->controller->subscriptionsRequested());
        QCOMPARE(rig->controller->devicesMessage(), std::optional<QString>(kGeneralFailure));
        QVERIFY(rig->controller->user());
        rig->takeNotifications();
        // Taking the request back resets the flag without a notification, so a screen that does
        // this while handling a change does not set off another one.
        rig->controller->consumeSubscriptionsRequest();
        QVERIFY(!rig->controller->subscriptionsRequested());
        QCOMPARE(rig->takeNotifications(), 0);
    }

    void busyFamiliesRefuseOverlappingCalls() {
        auto rig = _env.directRig();
        QVERIFY(rig->signIn());
        SessionController& controller = **rig;
        const QString phone = deviceId(controller, kPhone);

        // The star stands for the device id. The delay keeps the deletion running while the calls
        // below are tried against it.
        _env.fault("DELETE", "/api/v1/me/vpn-devices/*", {{"kind", "delay"}, {"delay_ms", 400}});
        auto deletion = controller.deleteDevice(phone);
        QVERIFY(controller.isMutatingDevice());
        rig->takeNotifications();
        // One running change blocks the whole family: creating, changing the platform, a second
        // deletion and the reload of the lists. None of them queues up or notifies, which the zero
        // below confirms.
        QVERIFY(!awaitTask(controller.createDevice(QStringLiteral("Ноутбук"), QStringLiteral("linux"))));
        QVERIFY(!awaitTask(controller.updateDevicePlatform(phone, QStringLiteral("linux"))));
        QVERIFY(!awaitTask(controller.deleteDevice(phone)));
        awaitTask(controller.reloadDevices());
        QVERIFY(!controller.isBusy());
        QCOMPARE(rig->takeNotifications(), 0);
        // Another family is not held up.
        awaitTask(controller.loadPayments());
        // Two notifications mean that the payments really loaded, a refused call giving none. The
        // next check shows that the deletion was still running all the while, so the two did
        // overlap.
        QCOMPARE(rig->takeNotifications(), 2);
        QVERIFY(controller.isMutatingDevice());
        QVERIFY(awaitTask(std::move(deletion)));

        // The other direction: a full reload in progress also holds off reloadDevices(). A count
        // of 1 delays only this reload's request.
        _env.fault("GET", "/api/v1/me", {{"kind", "delay"}, {"delay_ms", 400}, {"count", 1}});
        auto reload = controller.reload();
        QVERIFY(controller.isBusy());
        rig->takeNotifications();
        awaitTask(controller.reloadDevices());
        QCOMPARE(rig->takeNotifications(), 0);
        awaitTask(std::move(reload));
        QVERIFY(!controller.isBusy());
    }

    void qrPictureNotifiesOnlyOnFailure() {
        auto rig = _env.directRig();
        QVERIFY(rig->signIn());
        const std::optional<QByteArray> picture = awaitTask(rig->controller->loadDeviceQr(deviceId(**rig, kLinux)));
        QVERIFY(picture);
        QVERIFY(picture->contains("<svg"));
        QCOMPARE(rig->takeNotifications(), 0);

        // An unknown device gives a text of its own, saying that it was not found and the list
        // should be refreshed, in place of the general failure. The one notification is for this
        // message.
        QVERIFY(!awaitTask(rig->controller->loadDeviceQr(QStringLiteral("no-such-device"))));
        QCOMPARE(rig->controller->devicesMessage(), std::optional<QString>("Устройство не найдено. Обновите список."));
        QCOMPARE(rig->takeNotifications(), 1);
    }

    void trialThatStaysUnusableIsCheckedSixTimesWithGrowingWaits() {
        auto rig = _env.proxiedRig();
        QVERIFY(rig->signIn(kFreshEmail));
        QVERIFY(rig->controller->needsOnboarding());
        // With all nodes disabled the new device never gets a usable profile, so the controller
        // goes through its checks to the last one.
        for (const std::string& code : kNodeCodes) _env.setNodeEnabled(code, false);
        _env.proxy->clear();

        QVERIFY(awaitTask(rig->controller->activateTrial()));
        using std::chrono::milliseconds;
        // Five waits lie between six checks, each twice as long as the one before: 300, 600, 1200,
        // 2400 and 4800 ms, together 9300 ms. No wait follows the sixth check.
        QCOMPARE(rig->waits, (std::vector<milliseconds>{milliseconds(300), milliseconds(600), milliseconds(1200),
                                                        milliseconds(2400), milliseconds(4800)}));
        QCOMPARE(_env.proxy->matching("POST", "/api/v1/trial/claim").size(), size_t(1));
        // Each check fetches the devices, the profiles and this computer's device once, hence six
        // of each. The claim above is sent once and not repeated with the checks.
        QCOMPARE(_env.proxy->matching("GET", "/api/v1/me/vpn-devices").size(), size_t(6));
        QCOMPARE(_env.proxy->matching("GET", "/api/v1/me/vpn-profiles").size(), size_t(6));
        QCOMPARE(_env.proxy->matching("GET", "/api/v1/desktop/current-vpn-device").size(), size_t(6));
        // Running out of checks is not a failure: the call returned true, the message asks the
        // user to update later, and the device is listed although it is not usable yet.
        QCOMPARE(rig->controller->trialMessage(), std::optional<QString>(kTrialStillPreparing));
        QVERIFY(!rig->controller->needsOnboarding());
        QVERIFY(!rig->controller->isActivatingTrial());
        QCOMPARE(rig->controller->devices().size(), 1);
        // One for the start and one for the end. The checks in between do not notify, however many
        // there are.
        QCOMPARE(rig->takeNotifications(), 2);
    }

    void trialReadyAtOnceAndAnAlreadyClaimedTrialStillLoads() {
        auto rig = _env.proxiedRig();
        QVERIFY(rig->signIn(kFreshEmail));
        QVERIFY(awaitTask(rig->controller->activateTrial()));
        // The first check already found the device usable, so the controller never had to wait.
        QVERIFY(rig->waits.empty());
        QVERIFY(!rig->controller->trialMessage());
        QCOMPARE(rig->controller->devices().size(), 1);
        QVERIFY(rig->controller->devices().first().usable());
        QCOMPARE(rig->controller->devices().first().label(), SessionController::kTrialDeviceLabel);

        // The service answers "trial_already_claimed" now; the readiness
        // checks run all the same.
        _env.setNodeEnabled("de-1", false);
        _env.proxy->clear();
        // Activating again succeeds although the trial was claimed before. One disabled node does
        // not make the controller wait either: a single profile request is seen, even though the
        // first profile is not usable.
        QVERIFY(awaitTask(rig->controller->activateTrial()));
        QCOMPARE(_env.proxy->matching("GET", "/api/v1/me/vpn-profiles").size(), size_t(1));
        QVERIFY(!rig->controller->profiles().first().usable());
        QVERIFY(!rig->controller->trialMessage());
    }

    void trialFailures_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("signedOut");
        // An empty text stands for no message at all, which is how the value_or in the test below
        // reads it.
        QTest::addColumn<QString>("message");  // empty: none
        QTest::newRow("not available to a paid account") << "paid" << false << kGeneralFailure;
        QTest::newRow("session gone") << "401" << true << QString();
        QTest::newRow("readiness check fails") << "check" << false
                                               << QStringLiteral("Не удалось связаться с Quorix. Проверьте интернет.");
    }
    void trialFailures() {
        QFETCH(QString, failure);
        QFETCH(bool, signedOut);
        QFETCH(QString, message);
        auto rig = _env.directRig();
        // The paid account is needed only for the row about a trial that is not available. The
        // others use the fresh account, which can claim one.
        QVERIFY(rig->signIn(failure == QLatin1String("paid") ? kPaidEmail : kFreshEmail));
        if (failure == QLatin1String("401")) _env.endAllSessions();
        // Set only after signing in, so that it hits the readiness check and not the sign-in's own
        // loading. Without a count it stays in force.
        if (failure == QLatin1String("check")) _env.fault("GET", "/api/v1/me/vpn-profiles", {{"kind", "drop"}});

        QVERIFY(!awaitTask(rig->controller->activateTrial()));
        QCOMPARE(rig->controller->user().has_value(), !signedOut);
        QCOMPARE(rig->controller->trialMessage().value_or(QString()), message);
        QVERIFY(!rig->controller->isActivatingTrial());
        // A failed check ends the activation at once. Waiting and checking again is kept for
        // answers that arrive but show nothing usable yet.
        QVERIFY(rig->waits.empty());
        QCOMPARE(rig->takeNotifications(), 2);
    }

    void trialActivationRefusesASecondCallWhileRunning() {
        auto rig = _env.directRig();
        QVERIFY(rig->signIn(kFreshEmail));
        // Holds the claim for 300 ms, so that the first activation is still running when the
        // second is tried. The second returns false without a notification, and the first then
        // finishes normally.
        _env.fault("POST", "/api/v1/trial/claim", {{"kind", "delay"}, {"delay_ms", 300}});
        auto first = rig->controller->activateTrial();
        rig->takeNotifications();
        QVERIFY(!awaitTask(rig->controller->activateTrial()));
        QCOMPARE(rig->takeNotifications(), 0);
        QVERIFY(awaitTask(std::move(first)));
    }

    void bindingAndServerRefreshSummaries() {
        auto rig = _env.directRig();
        QVERIFY(rig->signIn());
        SessionController& controller = **rig;
        QVERIFY(!controller.currentVpnDevice()->device());
        const std::optional<QString> revisionBeforeBinding = controller.currentVpnDeviceRevision();

        // An empty id is refused before the operation starts, so there is not even the
        // notification of a start.
        QVERIFY(!awaitTask(controller.bindCurrentVpnDevice(QString())));
        QCOMPARE(rig->takeNotifications(), 0);

        // Only this platform's devices are offered.
        QCOMPARE(controller.currentVpnDevice()->candidates().size(), 1);
        const QString linuxDevice = controller.currentVpnDevice()->candidates().first().id();
        QVERIFY(awaitTask(controller.bindCurrentVpnDevice(linuxDevice)));
        QCOMPARE(controller.currentVpnDevice()->device()->id(), linuxDevice);
        QCOMPARE(controller.currentVpnDevice()->device()->nodes().size(), 6);
        // Binding changes the device but not the revision. Only the server refresh below moves it,
        // so a screen watching the revision can tell the two apart.
        QCOMPARE(controller.currentVpnDeviceRevision(), revisionBeforeBinding);
        QCOMPARE(rig->takeNotifications(), 2);

        QVERIFY(awaitTask(controller.refreshServers()));
        // The text counts profiles added, removed and updated. Nothing changed at the service
        // since the binding, so all three are 0, yet the revision and the update time still move.
        QCOMPARE(controller.serversRefreshMessage(), std::optional<QString>("Профили: добавлено 0, удалено 0, обновлено 0."));
        QVERIFY(controller.currentVpnDeviceRevision() != revisionBeforeBinding);
        QVERIFY(controller.currentVpnDeviceUpdatedAt() != std::optional<QDateTime>(kFixedNow));
        // One more than the two of binding or of a plain device reload.
        QCOMPARE(rig->takeNotifications(), 3);

        _env.setNodeEnabled("de-1", false);
        QVERIFY(awaitTask(controller.refreshServers()));
        // The disabled node stays in the list and only loses its ability to connect, so it counts
        // as one updated and not as one removed.
        QCOMPARE(controller.serversRefreshMessage(), std::optional<QString>("Профили: добавлено 0, удалено 0, обновлено 1."));
        QVERIFY(!nodeOf(controller, QStringLiteral("de-1"))->canConnect());

        // Changing the platform re-issues every share link and nothing else
        // the user sees.
        const std::optional<QString> linkBefore = nodeOf(controller, QStringLiteral("nl-1"))->uri();
        // The device is set to the platform it was offered for, and that is still enough to change
        // the link.
        QVERIFY(awaitTask(controller.updateDevicePlatform(linuxDevice, QStringLiteral("linux"))));
        QVERIFY(awaitTask(controller.refreshServers()));
        QVERIFY(nodeOf(controller, QStringLiteral("nl-1"))->uri() != linkBefore);
        // The link differs from the one before, yet the summary reports 0 updated, so a new link
        // alone does not count as an update.
        QCOMPARE(controller.serversRefreshMessage(), std::optional<QString>("Профили: добавлено 0, удалено 0, обновлено 0."));
    }

    void failedServerRefreshKeepsTheLastDevice_data() {
        QTest::addColumn<bool>("unauthorized");
        QTest::newRow("service error") << false;
        QTest::newRow("session gone") << true;
    }
    void failedServerRefreshKeepsTheLastDevice() {
        QFETCH(bool, unauthorized);
        auto rig = _env.directRig();
        QVERIFY(rig->signIn());
        SessionController& controller = **rig;
        // A bound device and one successful refresh come first, so that there are nodes and a
        // summary for the failed refresh to keep or clear.
        QVERIFY(awaitTask(controller.bindCurrentVpnDevice(controller.currentVpnDevice()->candidates().first().id())));
        QVERIFY(awaitTask(controller.refreshServers()));
        const std::optional<QString> summary = controller.serversRefreshMessage();
        rig->takeNotifications();

        if (unauthorized) {
            _env.endAllSessions();
        } else {
            _env.fault("GET", "/api/v1/desktop/current-vpn-device", {{"kind", "status"}, {"status", 503}});
        }
        QVERIFY(!awaitTask(controller.refreshServers()));
        // Both kinds of failure give two notifications, where a successful refresh gives three.
        QCOMPARE(rig->takeNotifications(), 2);
        QVERIFY(!controller.isLoadingCurrentVpnDevice());
        if (unauthorized) {
            // Signed out, with no summary claiming a refresh took place.
            QVERIFY(!controller.user());
            QVERIFY(!controller.currentVpnDevice());
            QVERIFY(!controller.currentVpnDeviceError());
            QVERIFY(!controller.serversRefreshMessage());
        } else {
            // A service error only adds its message. The six nodes and the summary of the last
            // good refresh stay, so the user keeps a device to work with.
            QCOMPARE(controller.currentVpnDeviceError(), std::optional<QString>(kGeneralFailure));
            QCOMPARE(controller.currentVpnDevice()->device()->nodes().size(), 6);
            QCOMPARE(controller.serversRefreshMessage(), summary);
        }
    }

    void bindingRefusesWhileRunningAndHoldsOffDeviceFetches() {
        auto rig = _env.directRig();
        QVERIFY(rig->signIn());
        SessionController& controller = **rig;
        const QString linuxDevice = controller.currentVpnDevice()->candidates().first().id();
        // Delays the binding itself, so the calls below meet it while it is running.
        _env.fault("PUT", "/api/v1/desktop/current-vpn-device", {{"kind", "delay"}, {"delay_ms", 300}});
        auto binding = controller.bindCurrentVpnDevice(linuxDevice);
        rig->takeNotifications();
        QVERIFY(!awaitTask(controller.bindCurrentVpnDevice(linuxDevice)));
        QVERIFY(!awaitTask(controller.refreshServers()));
        // Returns nothing, so only the missing notifications show that it was refused. Binding,
        // refreshing the servers and reloading all touch the same device state, which is why one
        // running binding holds off all three.
        awaitTask(controller.reloadCurrentVpnDevice());
        QCOMPARE(rig->takeNotifications(), 0);
        // The refused calls must not have disturbed the first binding, which still succeeds.
        QVERIFY(awaitTask(std::move(binding)));
    }
};

// Gives this file a main of its own, so it builds as a test program separate from the account
// tests.
QTEST_GUILESS_MAIN(SessionControllerDevicesTest)
#include "session_controller_devices_test.moc"
