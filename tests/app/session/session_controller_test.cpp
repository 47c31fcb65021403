// The session controller's start, sign-in, registration, reload and
// sign-out against the demo service over HTTPS: what each leaves in the
// fields, how many change notifications it sends, and when the user ends up
// signed out.
#include "support/session_controller_rig.h"

#include <QJSEngine>

using namespace quorix::testing;

// Qt Test calls init and cleanup around every test function and every data row, so the service is
// started and stopped for each of them. The slots then build the rigs they need, and read the
// notification counter by taking it, which leaves it at zero for the next step.
class SessionControllerTest : public QObject {
    Q_OBJECT

    ServiceEnvironment _env;

    // A second application start over the storage of `signedIn`.
    std::unique_ptr<ControllerRig> restartedFrom(const ControllerRig& signedIn) {
        // Just the stored values are carried over. The new rig has its own controller, so an
        // account it shows can have come only from storage and the service. The storage mode is
        // not copied either.
        auto rig = _env.directRig();
        rig->storage.values = signedIn.storage.values;
        return rig;
    }

private Q_SLOTS:
    void init() { _env.start(); }
    void cleanup() { _env.stop(); }

    void initializeWithoutStoredSessionShowsSignInAndSendsNothing() {
        // The rig goes through the recording proxy because the last check needs the list of
        // requests that were sent.
        auto rig = _env.proxiedRig();
        awaitTask(rig->controller->initialize());
        QVERIFY(rig->controller->isInitialized());
        QVERIFY(!rig->controller->user());
        QVERIFY(!rig->controller->errorMessage());
        // A restored session gives three notifications, since a reload adds two of its own; here
        // there is nothing to load.
        QCOMPARE(rig->takeNotifications(), 1);
        QVERIFY(_env.proxy->requests().empty());
    }

    void initializeRestoresAUsableSession() {
        auto first = _env.directRig();
        // A real sign-in fills the storage that the second start then reads.
        QVERIFY(first->signIn());
        auto rig = restartedFrom(*first);

        awaitTask(rig->controller->initialize());
        SessionController& controller = **rig;
        QVERIFY(controller.isInitialized());
        QCOMPARE(controller.user()->email(), kPaidEmail);
        QCOMPARE(controller.tariffs().size(), 3);
        QCOMPARE(controller.devices().size(), 3);
        QCOMPARE(controller.devicesOverview()->devices().size(), 3);
        QCOMPARE(controller.profiles().size(), 18);
        QVERIFY(controller.serviceStatus());
        QVERIFY(!controller.errorMessage());
        // Nothing bound yet: the service gives no time, so the fetch is
        // stamped with the local clock.
        QVERIFY(controller.currentVpnDevice());
        // The answer is there but names no device. These are two separate states: no answer at
        // all, as after a sign-out, and an answer saying that nothing is bound.
        QVERIFY(!controller.currentVpnDevice()->device());
        QCOMPARE(controller.currentVpnDeviceUpdatedAt(), std::optional<QDateTime>(kFixedNow));
        QVERIFY(controller.currentVpnDeviceRevision());
        // reload's two, then the end of the start.
        QCOMPARE(rig->takeNotifications(), 3);
    }

    // The three rows fail at different points: the service rejects the stored session, the
    // connection drops, or the storage cannot be read. Each has its own message for the user.
    void initializeFailuresShowSignInWithTheReason_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::newRow("session refused") << "refused" << kSessionEnded;
        QTest::newRow("service out of reach")
            << "unreachable" << QStringLiteral("Не удалось связаться с Quorix. Проверьте интернет.");
        QTest::newRow("storage fails") << "storage"
                                       << QStringLiteral("Не удалось открыть защищённое хранилище приложения.");
    }
    void initializeFailuresShowSignInWithTheReason() {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        auto first = _env.directRig();
        QVERIFY(first->signIn());
        // The failure is brought in only after the first rig has signed in and its storage was
        // copied; earlier, it would break the sign-in that the test builds on.
        auto rig = restartedFrom(*first);
        if (failure == QLatin1String("refused")) _env.endAllSessions();
        if (failure == QLatin1String("unreachable")) _env.fault("GET", "/api/v1/me", {{"kind", "drop"}});
        // Set on the restarted rig, whose storage is a separate object from that of the first.
        if (failure == QLatin1String("storage")) rig->storage.mode = MemorySecureStorage::Mode::failing;

        awaitTask(rig->controller->initialize());
        QVERIFY(rig->controller->isInitialized());
        QVERIFY(!rig->controller->user());
        QCOMPARE(rig->controller->errorMessage(), std::optional<QString>(message));
        // One notification for the whole start, with error and initialized state already in place,
        // so the screens do not pass through a half-finished state.
        QCOMPARE(rig->takeNotifications(), 1);
        // Only a refused session is forgotten; the others may work next time.
        if (failure != QLatin1String("storage")) QCOMPARE(rig->hasStoredSession(), failure != QLatin1String("refused"));
    }

    // The address goes in with outer spaces and capital letters and must come back as kPaidEmail,
    // so a user's careless typing does not stop the sign-in.
    void loginLoadsTheAccountWithOneNotificationPerStep() {
        auto rig = _env.directRig();
        std::vector<bool> busyAtEachNotification;
        // Samples the busy flag inside the signal, so the test sees what a screen would read at
        // that moment. A flag changed after its notification would show up here, although the
        // number of notifications stayed right.
        connect(rig->controller.get(), &SessionController::changed, this,
                [&] { busyAtEachNotification.push_back(rig->controller->isBusy()); });

        QVERIFY(awaitTask(rig->controller->login(QStringLiteral("  Demo@Quorix.test "), kPassword)));
        SessionController& controller = **rig;
        QCOMPARE(controller.user()->email(), kPaidEmail);
        QCOMPARE(controller.devices().size(), 3);
        // Paid access and a sign-in that did not come from the verification step: neither reason
        // for the onboarding applies.
        QVERIFY(!controller.needsOnboarding());
        QVERIFY(!controller.errorMessage());
        QVERIFY(controller.supportsCurrentVpnDevice());
        QVERIFY(!controller.supportsMobileSessions());
        // login starts, reload starts, reload ends, login ends.
        QCOMPARE(busyAtEachNotification, (std::vector<bool>{true, true, false, false}));
    }

    // One row has the service answer and refuse, the other gets no answer; the user must be able
    // to tell a wrong password from a lost connection.
    void loginFailuresStaySignedOut_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("dropAnswer");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password") << "wrong-password" << false << QStringLiteral("Неверная почта или пароль.");
        QTest::newRow("no answer") << QString::fromLatin1(DemoService::kPassword) << true
                                   << QStringLiteral("Не удалось связаться с Quorix. Проверьте интернет.");
    }
    void loginFailuresStaySignedOut() {
        QFETCH(QString, password);
        QFETCH(bool, dropAnswer);
        QFETCH(QString, message);
        if (dropAnswer) _env.fault("POST", "/api/v1/auth/web/login", {{"kind", "drop"}});
        auto rig = _env.directRig();
        QVERIFY(!awaitTask(rig->controller->login(kPaidEmail, password)));
        QVERIFY(!rig->controller->user());
        QVERIFY(!rig->controller->isBusy());
        QCOMPARE(rig->controller->errorMessage(), std::optional<QString>(message));
        // The start and the end of login. A successful one gives four, because the reload in
        // between adds two; a failed one must not reach the reload.
        QCOMPARE(rig->takeNotifications(), 2);
        QVERIFY(!rig->hasStoredSession());
    }

    void loginSucceedsEvenWhenTheFollowingReloadFails() {
        // With a count of 1 the fault hits the tariffs request of the reload that login runs after
        // signing in.
        _env.fault("GET", "/api/v1/tariffs", {{"kind", "status"}, {"status", 503}, {"count", 1}});
        auto rig = _env.directRig();
        // The result tells whether the sign-in worked, not whether the account data arrived; that
        // failure is left in errorMessage.
        QVERIFY(awaitTask(rig->controller->login(kPaidEmail, kPassword)));
        QCOMPARE(rig->controller->user()->email(), kPaidEmail);
        QCOMPARE(rig->controller->errorMessage(), std::optional<QString>(kGeneralFailure));
        // The devices request had no fault of its own. The list is empty because one failed
        // request makes the reload drop all of its answers.
        QVERIFY(rig->controller->devices().isEmpty());
    }

    // Not refused: both run, and the answer that arrives later decides. A
    // failure that arrives after another sign-in has succeeded shows nothing.
    void secondSignInWhileOneRuns_data() {
        QTest::addColumn<QString>("firstPassword");
        QTest::addColumn<QString>("signedIn");
        QTest::newRow("later success wins") << QString::fromLatin1(DemoService::kPassword) << kPaidEmail;
        QTest::newRow("later failure changes nothing") << "wrong-password" << kFreshEmail;
    }
    // The sign-in for the paid account starts first and is held, the one for the fresh account
    // starts second and finishes first. When the held answer comes, a success replaces the fresh
    // account, while a wrong password leaves it in place.
    void secondSignInWhileOneRuns() {
        QFETCH(QString, firstPassword);
        QFETCH(QString, signedIn);
        auto rig = _env.directRig();
        // The count of 1 is used up by the first sign-in, so the second one is answered without
        // the delay and overtakes it.
        _env.fault("POST", "/api/v1/auth/web/login", {{"kind", "delay"}, {"delay_ms", 1500}, {"count", 1}});
        // Kept as a running task and not awaited; awaiting it here would end it before the second
        // sign-in could begin.
        auto first = rig->controller->login(kPaidEmail, firstPassword);
        // The first request is held by the service before the second is sent.
        QTRY_VERIFY_WITH_TIMEOUT(_env.service->faults().empty(), 10000);
        QVERIFY(awaitTask(rig->controller->login(kFreshEmail, kPassword)));
        // At this point the first answer is still held back, so the second account is shown in
        // both rows.
        QCOMPARE(rig->controller->user()->email(), kFreshEmail);

        // The late task reports its own outcome: true in the row where its password was right,
        // false in the other, where the second account stays signed in.
        QCOMPARE(awaitTask(std::move(first)), signedIn == kPaidEmail);
        SessionController& controller = **rig;
        QCOMPARE(controller.user()->email(), signedIn);
        // The data has to belong to the account that is shown: the paid one has 3 devices, the
        // fresh one has none. A mix of both accounts would fail here.
        QCOMPARE(controller.devices().size(), signedIn == kPaidEmail ? 3 : 0);
        // Holds in the wrong-password row too, where the late failure must not put its message on
        // the other account's screen.
        QVERIFY(!controller.errorMessage());
        QVERIFY(!controller.isBusy());
        // The client holds the same account's session.
        awaitTask(controller.reload());
        QCOMPARE(controller.user()->email(), signedIn);
    }

    void trialAccountIsOfferedTheOnboarding() {
        auto rig = _env.directRig();
        // signIn leaves the notification counter at zero, so the single one counted below belongs
        // to completeOnboarding.
        QVERIFY(rig->signIn(kFreshEmail));
        QVERIFY(rig->controller->needsOnboarding());
        rig->controller->completeOnboarding();
        // Completing it changes the controller's field only until the next load; the service still
        // offers the onboarding, as the reload at the end shows.
        QVERIFY(!rig->controller->needsOnboarding());
        QCOMPARE(rig->takeNotifications(), 1);
        // A reload raises it only when it is still offered, never lowers it.
        awaitTask(rig->controller->reload());
        QVERIFY(rig->controller->needsOnboarding());
    }

    void registrationAsksForVerificationAndSignInFromThereLeadsToOnboarding() {
        auto rig = _env.directRig();
        QVERIFY(awaitTask(rig->controller->registerAccount(QStringLiteral(" New.User@Quorix.test"),
                                                            QStringLiteral("a-long-password"))));
        QCOMPARE(rig->controller->pendingVerificationEmail(), std::optional<QString>("new.user@quorix.test"));
        // A new account is not signed in by registering; the user first has to verify the address.
        QVERIFY(!rig->controller->user());
        QVERIFY(!rig->controller->needsOnboarding());
        QCOMPARE(rig->takeNotifications(), 2);

        QVERIFY(awaitTask(rig->controller->resendVerificationEmail()));
        // Start and end of the request, the same pair that registering gives.
        QCOMPARE(rig->takeNotifications(), 2);

        // Signing in from the verification step (here with an account that
        // has paid access, so that only this rule can ask for onboarding).
        QVERIFY(awaitTask(rig->controller->login(kPaidEmail, kPassword)));
        QVERIFY(rig->controller->needsOnboarding());
        // A successful sign-in also leaves the verification step; a pending address kept here
        // would bring that step back for a user who is already in.
        QVERIFY(!rig->controller->pendingVerificationEmail());
    }

    void registrationFailuresAndTheVerificationStep() {
        auto rig = _env.directRig();
        // Nothing to resend to: refused without a notification.
        QVERIFY(!awaitTask(rig->controller->resendVerificationEmail()));
        QCOMPARE(rig->takeNotifications(), 0);

        // The address belongs to an existing account, so the service refuses it, and a refused
        // registration must not open the verification step.
        QVERIFY(!awaitTask(rig->controller->registerAccount(kPaidEmail, QStringLiteral("a-long-password"))));
        QCOMPARE(rig->controller->errorMessage(), std::optional<QString>("Этот адрес уже зарегистрирован."));
        QVERIFY(!rig->controller->pendingVerificationEmail());

        QVERIFY(awaitTask(rig->controller->registerAccount(QStringLiteral("x@quorix.test"), QStringLiteral("pw-123456"))));
        // Throws away the notifications of the registration, so that the next count covers
        // returnToLogin alone.
        rig->takeNotifications();
        rig->controller->returnToLogin();
        QVERIFY(!rig->controller->pendingVerificationEmail());
        QVERIFY(!rig->controller->errorMessage());
        QCOMPARE(rig->takeNotifications(), 1);

        // Registers a second address because returnToLogin has cleared the first, and the link
        // must be seen to clear a pending one.
        QVERIFY(awaitTask(rig->controller->registerAccount(QStringLiteral("y@quorix.test"), QStringLiteral("pw-123456"))));
        rig->takeNotifications();
        rig->controller->handleVerifiedAppLink(QStringLiteral("quorix://verified?status=email_verified&code=abc"));
        QVERIFY(!rig->controller->pendingVerificationEmail());
        QVERIFY(rig->controller->showEmailVerifiedNotice());
        rig->controller->clearEmailVerifiedNotice();
        QVERIFY(!rig->controller->showEmailVerifiedNotice());
        // One from the link, which clears the pending address and raises the notice together, and
        // one from taking the notice down.
        QCOMPARE(rig->takeNotifications(), 2);
    }

    // One failing request out of five: nothing of the five is stored. The
    // service's data is changed first (a node paused), so that storing any
    // part of the new answers would show.
    void reloadWithOneFailingRequestKeepsAllPreviousData_data() {
        // One row for each of the five requests a reload makes, so that no single one of them can
        // fail and still let the others through.
        QTest::addColumn<QString>("path");
        QTest::newRow("user") << "/api/v1/me";
        QTest::newRow("service status") << "/api/v1/service-status";
        QTest::newRow("tariffs") << "/api/v1/tariffs";
        QTest::newRow("devices") << "/api/v1/me/vpn-devices";
        QTest::newRow("profiles") << "/api/v1/me/vpn-profiles";
    }
    void reloadWithOneFailingRequestKeepsAllPreviousData() {
        QFETCH(QString, path);
        auto rig = _env.directRig();
        QVERIFY(rig->signIn());
        // Adds 1 for each profile that is not usable, so the count tells old answers from new ones
        // although the list keeps its length.
        const auto pausedProfiles = [&rig] {
            int paused = 0;
            for (const VpnProfileSummary& profile : rig->controller->profiles()) paused += !profile.usable();
            return paused;
        };
        QCOMPARE(pausedProfiles(), 0);
        // Changed after the sign-in, so the controller holds data from before the pause and the
        // service answers with data from after it.
        _env.setNodeEnabled("de-1", false);
        // The count of 1 spends the fault on the first reload, and the second one runs against a
        // working service.
        _env.fault("GET", path.toStdString(), {{"kind", "status"}, {"status", 503}, {"count", 1}});

        awaitTask(rig->controller->reload());
        QCOMPARE(rig->controller->errorMessage(), std::optional<QString>(kGeneralFailure));
        QCOMPARE(rig->controller->user()->email(), kPaidEmail);
        QCOMPARE(rig->controller->profiles().size(), 18);
        // Still 0 although the profiles request succeeded in four of the five rows: its newer
        // answer, with paused profiles, was thrown away.
        QCOMPARE(pausedProfiles(), 0);
        QCOMPARE(rig->controller->tariffs().size(), 3);
        QVERIFY(!rig->controller->isBusy());
        // A failed reload notifies like a successful one, at its start and at its end.
        QCOMPARE(rig->takeNotifications(), 2);

        awaitTask(rig->controller->reload());
        QVERIFY(!rig->controller->errorMessage());
        // Now the pause arrives, with 3 of the 18 profiles affected. This also proves that the 0
        // above came from keeping old data and not from a pause without effect.
        QCOMPARE(pausedProfiles(), 3);
    }

    void reloadReportsTheFailureThatHappenedFirst() {
        auto rig = _env.directRig();
        QVERIFY(rig->signIn());
        // The user request is awaited first but fails last.
        _env.fault("GET", "/api/v1/me", {{"kind", "delay"}, {"delay_ms", 400}, {"count", 1}});
        // Two faults on one path work together: the request is held for 400 ms and then gets the
        // 404. The profiles request fails at once, well before it.
        _env.fault("GET", "/api/v1/me", {{"kind", "status"}, {"status", 404}, {"code", "device_not_found"}, {"count", 1}});
        _env.fault("GET", "/api/v1/me/vpn-profiles",
                   {{"kind", "status"}, {"status", 503}, {"code", "vpn_nodes_unavailable"}, {"count", 1}});
        awaitTask(rig->controller->reload());
        // This is the text for vpn_nodes_unavailable. Reporting in the order of awaiting would
        // show the message for device_not_found instead.
        QCOMPARE(rig->controller->errorMessage(),
                 std::optional<QString>("Сейчас нет доступных узлов. Попробуйте немного позже."));
    }

    // Both entry points must treat a refused session alike, though they leave the reason in
    // different fields: reload in errorMessage, reloadProfiles in profilesError.
    void unauthorizedReloadSignsOutButKeepsTheAccountData_data() {
        QTest::addColumn<bool>("profilesOnly");
        QTest::newRow("reload") << false;
        QTest::newRow("reloadProfiles") << true;
    }
    void unauthorizedReloadSignsOutButKeepsTheAccountData() {
        QFETCH(bool, profilesOnly);
        auto rig = _env.directRig();
        QVERIFY(rig->signIn());
        _env.endAllSessions();
        if (profilesOnly) {
            awaitTask(rig->controller->reloadProfiles());
            QCOMPARE(rig->controller->profilesError(), std::optional<QString>(kSessionEnded));
        } else {
            awaitTask(rig->controller->reload());
            QCOMPARE(rig->controller->errorMessage(), std::optional<QString>(kSessionEnded));
        }
        QVERIFY(!rig->controller->user());
        // Unlike logout, which empties these lists, losing the session clears the user and leaves
        // the loaded data where it was.
        QCOMPARE(rig->controller->devices().size(), 3);
        QCOMPARE(rig->controller->tariffs().size(), 3);
        // Still just a start and an end: the sign-out is part of the closing notification and adds
        // none of its own.
        QCOMPARE(rig->takeNotifications(), 2);
        // Without this the next start would try the same refused session again.
        QVERIFY(!rig->hasStoredSession());
    }

    void screensReadTheFieldsFromQml() {
        auto rig = _env.directRig();
        QVERIFY(rig->signIn());
        // Declared after the rig, so it is destroyed first and does not outlive the controller it
        // refers to.
        QJSEngine engine;
        // Must come before newQObject. The engine takes ownership of an object without a parent
        // unless told otherwise, and its garbage collector could then delete the controller that
        // the rig owns.
        QJSEngine::setObjectOwnership(rig->controller.get(), QJSEngine::CppOwnership);
        engine.globalObject().setProperty(QStringLiteral("session"), engine.newQObject(rig->controller.get()));
        // An evaluation error is returned as text, so a mistyped or unreadable property shows its
        // reason in the failed comparison.
        const auto read = [&engine](const char* expression) {
            const QJSValue value = engine.evaluate(QString::fromLatin1(expression));
            return value.isError() ? QStringLiteral("error: ") + value.toString() : value.toString();
        };
        QCOMPARE(read("session.user.email"), kPaidEmail);
        QCOMPARE(read("session.devices.length"), QStringLiteral("3"));
        QCOMPARE(read("session.devices[1].label"), QStringLiteral("Домашний Linux"));
        QCOMPARE(read("session.tariffs[1].priceMinor"), QStringLiteral("29900"));
        QCOMPARE(read("session.devicesOverview.hasPaidVizidu"), QStringLiteral("true"));
        QCOMPARE(read("session.currentVpnDevice.candidates[0].platform"), QStringLiteral("linux"));
        // An empty optional has to reach QML as undefined, not as an empty string or null; the
        // strict comparison tells them apart.
        QCOMPARE(read("session.errorMessage === undefined && !session.isBusy"), QStringLiteral("true"));
    }

    void logoutForgetsTheAccount() {
        auto rig = _env.proxiedRig();
        QVERIFY(rig->signIn());
        // Forgets the requests of the sign-in, so that the check for an empty list at the end
        // covers the logout alone.
        _env.proxy->clear();
        awaitTask(rig->controller->logout());
        SessionController& controller = **rig;
        QVERIFY(!controller.user());
        QVERIFY(controller.devices().isEmpty());
        // The overview and the status are optionals and become empty, the lists become
        // zero-length; nothing of the old account may be left for the next user.
        QVERIFY(!controller.devicesOverview());
        QVERIFY(controller.tariffs().isEmpty());
        QVERIFY(controller.profiles().isEmpty());
        QVERIFY(!controller.serviceStatus());
        QVERIFY(!controller.currentVpnDevice());
        QVERIFY(!controller.currentVpnDeviceRevision());
        QVERIFY(!controller.isBusy());
        QCOMPARE(rig->takeNotifications(), 2);
        QVERIFY(!rig->hasStoredSession());
        // A web session ends on this computer only.
        QVERIFY(_env.proxy->requests().empty());
    }

    void logoutEndsLocallyEvenWhenTheStorageFails() {
        auto rig = _env.directRig();
        QVERIFY(rig->signIn());
        // Switched over only after the sign-in, which itself has to store a session.
        rig->storage.mode = MemorySecureStorage::Mode::failing;
        // The storage error still reaches the caller through the task. The checks below show that
        // the fields were reset all the same.
        QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(rig->controller->logout()));
        // The client has ended the session; the screens must follow it to
        // the sign-in screen rather than keep an account nothing can reach.
        QVERIFY(!rig->controller->user());
        QVERIFY(!rig->controller->isBusy());
        // The closing notification is sent on the error path too; without it the screens would
        // stay on the busy state from the start.
        QCOMPARE(rig->takeNotifications(), 2);
    }
};

// Runs the slots under a QCoreApplication: the event loop is there for the tasks and the network,
// and no display is needed.
QTEST_GUILESS_MAIN(SessionControllerTest)
#include "session_controller_test.moc"
