// The session controller's payments and mobile sessions, the session modes
// that decide which calls are made at all, and the sign-out that a 401 in
// any scoped operation causes, against the demo service over HTTPS.
#include "support/session_controller_rig.h"

#include <functional>
#include <map>
#include <utility>

using namespace quorix::testing;
using nlohmann::json;

namespace {

// Builds a payment request for the month tariff. One flag fills all three consent fields, so
// passing false gives a request that lacks every consent at once. Tests that make more than one
// payment pass a different key for each, so that no request counts as a repeat of an earlier one.
PaymentCreateRequest monthPayment(const QString& key, bool consented = true) {
    PaymentCreateRequest request;
    request.tariffCode = QStringLiteral("month");
    request.idempotencyKey = key;
    request.offerAccepted = consented;
    request.privacyAccepted = consented;
    request.legalUseConfirmed = consented;
    return request;
}

// Packs the busy flags into a string with one character per flag, in the order of the list below.
// With only isLoadingPayments set the result is "0001000000", so a failed comparison shows by
// position which flag was left on.
QString busyFlags(const SessionController& controller) {
    QString flags;
    for (const bool flag : {controller.isBusy(), controller.isLoadingProfiles(), controller.isMutatingDevice(),
                            controller.isLoadingPayments(), controller.isCreatingPayment(),
                            controller.isLoadingSessions(), controller.isMutatingSessions(),
                            controller.isLoadingCurrentVpnDevice(), controller.isBindingCurrentVpnDevice(),
                            controller.isActivatingTrial()}) {
        flags += flag ? u'1' : u'0';
    }
    return flags;
}
// Has to stay as long as the flag list in busyFlags: ten flags, ten zeros. A flag added there
// without a zero here makes the comparison fail even when nothing is busy.
const QString kNothingBusy = QStringLiteral("0000000000");

// What the screens can show, as text: equal fingerprints, nothing visible changed.
QStringList fingerprint(const SessionController& controller) {
    QStringList parts;
    parts << (controller.user() ? controller.user()->email() : QStringLiteral("-"));
    parts << labelsOf(controller.devices()).join(u',');
    // Profiles and tariffs count by number only, so a list replaced by another of the same size
    // leaves the fingerprint as it was. Devices enter by label and payments by id, in list order.
    parts << QString::number(controller.profiles().size()) << QString::number(controller.tariffs().size());
    QStringList payments;
    for (const PaymentSummary& payment : controller.payments()) payments << payment.id();
    parts << payments.join(u',');
    parts << (controller.serviceStatus() ? QStringLiteral("status") : QStringLiteral("-"));
    const std::optional<CurrentVpnDeviceState>& state = controller.currentVpnDevice();
    // Reads as candidates, a slash, then the bound device's id. One candidate with nothing bound
    // gives "1/", while "-" means there is no device state at all, so losing the state and losing
    // the binding look different.
    parts << (state ? QString::number(state->candidates().size()) + u'/' + (state->device() ? state->device()->id() : QString())
                    : QStringLiteral("-"));
    // Takes the addresses of the optionals the accessors refer to, so no message is copied before
    // it is read. A message that is absent becomes "-" and a present but empty one becomes "",
    // which keeps the two apart.
    for (const std::optional<QString>* text :
         {&controller.errorMessage(), &controller.devicesMessage(), &controller.profilesError(),
          &controller.paymentsError(), &controller.sessionsError(), &controller.currentVpnDeviceError(),
          &controller.trialMessage(), &controller.serversRefreshMessage()}) {
        parts << text->value_or(QStringLiteral("-"));
    }
    parts << busyFlags(controller);
    return parts;
}

}  // namespace

// QtTest creates one object of this class and calls its private slots as tests. The helpers above
// the slots make sessions without going through the sign-in of the controller under test, which is
// how the tests get session modes other than the one signIn gives.
class SessionControllerAccountTest : public QObject {
    Q_OBJECT

    ServiceEnvironment _env;

    // Signs in on the service's mobile route, as the phone app would.
    json mobileSignIn(const std::string& installationId) {
        // The installation id is what differs between the phones here: the other fields are the
        // same for each call. Three calls with three ids lead to the three sessions that
        // mobileSessionListsAndEndsSessions counts.
        const json body = {{"email", DemoService::kPaidEmail}, {"password", DemoService::kPassword},
                           {"installation_id", installationId}, {"device_name", "Pixel"},
                           {"platform", "android"},           {"os_version", "Android 14"},
                           {"app_version", "1.0+1"}};
        auto result = _env.service->client()->Post("/api/v1/mobile/auth/login", body.dump(), "application/json");
        // Throws because QVERIFY cannot be used here: on failure it expands to a return without a
        // value, which does not compile in a function returning json.
        if (!result || result->status != 200) throw std::runtime_error("mobile sign-in failed");
        return json::parse(result->body);
    }

    // A stored session of `mode` made from real tokens of the paid account.
    void storeSession(ControllerRig& rig, const std::string& mode) {
        json tokens;
        if (mode == "mobile") {
            tokens = mobileSignIn("0f8fad5b-d9cb-469f-a165-70867728950e");
        } else {
            // For any mode but "mobile" a second rig signs in and its stored tokens are borrowed.
            // The rig under test stays untouched and first meets the session when its test calls
            // initialize().
            auto other = _env.directRig();
            if (!other->signIn()) throw std::runtime_error("sign-in failed");
            // at() throws if the sign-in stored nothing, so a missing session stops the test here
            // and not later with empty tokens.
            tokens = json::parse(other->storage.values.at(VezuziSessionStore::kSessionKey));
        }
        // The mode is written as given, whatever route the tokens came from. That is how "legacy"
        // gets tokens the service accepts under a mode the controller has no device route for.
        // ordered_json keeps the keys in the order written.
        const nlohmann::ordered_json record = {{"vizidu_token", tokens["vizidu_token"]},
                                               {"refresh_token", tokens["refresh_token"]},
                                               {"expires_in", 900},
                                               {"mode", mode}};
        // Must happen before initialize(), which is what picks the stored session up. No sign-in
        // call on this rig is needed afterwards.
        rig.storage.values[VezuziSessionStore::kSessionKey] = record.dump();
    }

private Q_SLOTS:
    // QtTest calls init and cleanup around each test function and, for the data-driven ones,
    // around each row, so the environment is started and stopped once per row as well.
    void init() { _env.start(); }
    void cleanup() { _env.stop(); }

    void paymentsLoadCreateAndLookUp() {
        auto rig = _env.directRig();
        QVERIFY(rig->signIn());
        SessionController& controller = **rig;
        awaitTask(controller.loadPayments());
        QVERIFY(!controller.paymentsError());
        const auto paymentsBefore = controller.payments().size();
        // takeNotifications counts since it was last called, so each number in this test belongs
        // to the steps just above it. A plain load gives two, one when it starts and one when it
        // ends.
        QCOMPARE(rig->takeNotifications(), 2);

        const std::optional<PaymentCheckout> checkout =
            awaitTask(controller.createPayment(monthPayment(QStringLiteral("key-1"))));
        QVERIFY(checkout);
        QVERIFY(checkout->paymentUrl());
        QCOMPARE(controller.payments().size(), paymentsBefore + 1);
        QVERIFY(!controller.isCreatingPayment());
        // Its own two, and the two of the list reload it starts.
        QCOMPARE(rig->takeNotifications(), 4);

        // A successful lookup hands the payment back as its result and leaves the controller's
        // visible state alone, which is why no notification follows.
        const std::optional<PaymentSummary> payment = awaitTask(controller.loadPayment(controller.payments().first().id()));
        QVERIFY(payment);
        QCOMPARE(payment->id(), controller.payments().first().id());
        QCOMPARE(rig->takeNotifications(), 0);

        // An unknown id gives an empty result and a message in paymentsError. The single
        // notification is for that message: a lookup announces no start.
        QVERIFY(!awaitTask(controller.loadPayment(QStringLiteral("no-such-payment"))));
        QCOMPARE(controller.paymentsError(), std::optional<QString>(kGeneralFailure));
        QCOMPARE(rig->takeNotifications(), 1);

        // Without the consents the result is empty and paymentsError is set. The count is two here
        // and not four, because a refused payment starts no reload of the list.
        QVERIFY(!awaitTask(controller.createPayment(monthPayment(QStringLiteral("key-2"), false))));
        QCOMPARE(controller.paymentsError(), std::optional<QString>(kGeneralFailure));
        QCOMPARE(rig->takeNotifications(), 2);
    }

    void paymentFamiliesRefuseOverlappingCalls() {
        auto rig = _env.directRig();
        QVERIFY(rig->signIn());
        // Both requests are held for 300 ms so that the second calls below arrive while the first
        // are still running. The list delay has a count of 1 and is used up by the first list
        // request, so the reload that follows the creation is not delayed by it.
        _env.fault("POST", "/api/v1/payments", {{"kind", "delay"}, {"delay_ms", 300}});
        _env.fault("GET", "/api/v1/payments", {{"kind", "delay"}, {"delay_ms", 300}, {"count", 1}});
        // A QCoro task starts running when it is called, not when it is awaited, so the creation
        // and the load are both under way once these two lines are done. The tasks are kept and
        // awaited at the end.
        auto creating = rig->controller->createPayment(monthPayment(QStringLiteral("key-1")));
        auto loading = rig->controller->loadPayments();
        // Drops the notifications of the two starts, so that the zero below speaks only for the
        // refused calls.
        rig->takeNotifications();
        QVERIFY(!awaitTask(rig->controller->createPayment(monthPayment(QStringLiteral("key-2")))));
        // loadPayments returns nothing, so its refusal shows only in the missing notifications. A
        // load that really ran would add two.
        awaitTask(rig->controller->loadPayments());
        QCOMPARE(rig->takeNotifications(), 0);
        // Both first calls must still finish after the refusals, and the creation must still
        // deliver its checkout.
        awaitTask(std::move(loading));
        QVERIFY(awaitTask(std::move(creating)));
    }

    void webSessionHasNoMobileSessionsAndAsksForNone() {
        auto rig = _env.proxiedRig();
        QVERIFY(rig->signIn());
        // Forgets the requests of the sign-in, so that the empty log at the end proves that
        // neither call below reached the network.
        _env.proxy->clear();
        awaitTask(rig->controller->loadMobileSessions());
        QVERIFY(rig->controller->mobileSessions().isEmpty());
        QVERIFY(!rig->controller->sessionsError());
        QVERIFY(!rig->controller->isLoadingSessions());
        // One notification instead of the usual two, as there is no request to wait for between a
        // start and an end.
        QCOMPARE(rig->takeNotifications(), 1);

        // For a web session this fails with a message rather than passing silently as the load
        // does. The user stays signed in, so the failure is not treated like a 401.
        QVERIFY(!awaitTask(rig->controller->logoutOtherSessions()));
        QCOMPARE(rig->controller->sessionsError(), std::optional<QString>(kGeneralFailure));
        QVERIFY(rig->controller->user());
        QVERIFY(_env.proxy->requests().empty());
    }

    void mobileSessionListsAndEndsSessions() {
        auto rig = _env.proxiedRig();
        // The order matters: the rig's own session comes first, then two more phones sign in to
        // the same account, and only then does initialize() load the stored session. That makes
        // three sessions, one of them current.
        storeSession(*rig, "mobile");
        mobileSignIn("7c9e6679-7425-40de-944b-e07fc1f90ae7");
        mobileSignIn("16fd2706-8baf-433b-82eb-8c7fada847da");
        awaitTask(rig->controller->initialize());
        SessionController& controller = **rig;
        QCOMPARE(controller.user()->email(), kPaidEmail);
        QVERIFY(controller.supportsMobileSessions());
        // The phone's route: only the Android device may be bound.
        QCOMPARE(_env.proxy->matching("GET", "/api/v1/mobile/current-vpn-device").size(), size_t(1));
        QCOMPARE(controller.currentVpnDevice()->candidates().size(), 1);
        QCOMPARE(controller.currentVpnDevice()->candidates().first().platform(), QStringLiteral("android"));
        rig->takeNotifications();

        awaitTask(controller.loadMobileSessions());
        QCOMPARE(controller.mobileSessions().size(), 3);
        QCOMPARE(rig->takeNotifications(), 2);
        QString other;
        // Picks a session that is not the current one, the last such in the list. Revoking the
        // current one would end the session the rest of the test depends on.
        for (const MobileSessionSummary& session : controller.mobileSessions()) {
            if (!session.isCurrent()) other = session.id();
        }
        QVERIFY(!other.isEmpty());

        // The counts go from 3 to 2 by the revocation and from 2 to 1 by ending the others,
        // without another loadMobileSessions() call in the test. Each of the two calls notifies
        // twice, which gives the 4 below.
        QVERIFY(awaitTask(controller.revokeMobileSession(other)));
        QCOMPARE(controller.mobileSessions().size(), 2);
        QVERIFY(awaitTask(controller.logoutOtherSessions()));
        QCOMPARE(controller.mobileSessions().size(), 1);
        QVERIFY(controller.mobileSessions().first().isCurrent());
        QCOMPARE(rig->takeNotifications(), 4);

        // A failed attempt's text stays visible while the next one runs.
        _env.fault("POST", "/api/v1/mobile/sessions/logout-all", {{"kind", "status"}, {"status", 503}, {"count", 1}});
        QVERIFY(!awaitTask(controller.logoutAllSessions()));
        QCOMPARE(controller.sessionsError(), std::optional<QString>(kGeneralFailure));
        // Notes at each change signal whether an error text is showing. Looking only after the
        // call would miss the state in between.
        std::vector<bool> messageShown;
        connect(rig->controller.get(), &SessionController::changed, this,
                [&] { messageShown.push_back(rig->controller->sessionsError().has_value()); });
        QVERIFY(awaitTask(controller.logoutAllSessions()));
        // The first entry is the start of the second attempt, with the old text still there, and
        // the second is its end, with the text gone. Clearing the error at the start would give
        // false, false.
        QCOMPARE(messageShown, (std::vector<bool>{true, false}));
        QVERIFY(!controller.user());
        QVERIFY(controller.mobileSessions().isEmpty());
        QVERIFY(!controller.sessionsError());
        // Ending all sessions includes this one, so the stored copy has to go too, or the next
        // start would load a session that has ended.
        QVERIFY(!rig->hasStoredSession());
    }

    void sessionOfAnUnknownModeHasNoDeviceRoute() {
        auto rig = _env.proxiedRig();
        // The tokens are real, so the account itself loads. Only the mode is unknown, which
        // separates a missing device route from a failed sign-in.
        storeSession(*rig, "legacy");
        awaitTask(rig->controller->initialize());
        SessionController& controller = **rig;
        QCOMPARE(controller.user()->email(), kPaidEmail);
        QVERIFY(!controller.supportsCurrentVpnDevice());
        QVERIFY(!controller.currentVpnDevice());
        QVERIFY(!controller.errorMessage());
        rig->takeNotifications();

        awaitTask(controller.reloadCurrentVpnDevice());
        // Asking for the device again is no error either: the call ends with one notification, no
        // message and no busy flag left on.
        QVERIFY(!controller.currentVpnDeviceError());
        QVERIFY(!controller.isLoadingCurrentVpnDevice());
        QCOMPARE(rig->takeNotifications(), 1);
        // The proxy log is not cleared in this test, so these two checks cover the requests of
        // initialize() as well as those of the reload.
        QVERIFY(_env.proxy->matching("GET", "/api/v1/desktop").empty());
        QVERIFY(_env.proxy->matching("GET", "/api/v1/mobile").empty());
    }

    // A request that the service holds back until after a sign-out: its
    // answer belongs to the account that left and must change nothing,
    // whether the user stays signed out or another account has signed in.
    void lateAnswersOfAnAccountThatLeftChangeNothing_data() {
        // Each row names the operation whose request is held, the way the account leaves, and
        // whether another account signs in before the late answer arrives.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("signOut");  // "logout", or "401" from another family
        QTest::addColumn<bool>("otherAccount");
        QTest::newRow("reload, logout") << "reload" << "logout" << false;
        QTest::newRow("reload, 401 elsewhere, new sign-in") << "reload" << "401" << true;
        QTest::newRow("reloadDevices, logout, new sign-in") << "reloadDevices" << "logout" << true;
        QTest::newRow("loadPayments, logout") << "loadPayments" << "logout" << false;
        QTest::newRow("loadPayments, 401 elsewhere, new sign-in") << "loadPayments" << "401" << true;
        QTest::newRow("reloadCurrentVpnDevice, logout, new sign-in") << "reloadCurrentVpnDevice" << "logout" << true;
        QTest::newRow("createPayment, logout") << "createPayment" << "logout" << false;
    }
    void lateAnswersOfAnAccountThatLeftChangeNothing() {
        QFETCH(QString, operation);
        QFETCH(QString, signOut);
        QFETCH(bool, otherAccount);
        auto rig = _env.directRig();
        QVERIFY(rig->signIn());
        SessionController& controller = **rig;
        // A payment of the account that leaves, for a late list to bring back.
        QVERIFY(awaitTask(controller.createPayment(monthPayment(QStringLiteral("key-0")))));
        // Read while the account is still signed in, since signing out empties the device list and
        // the 401 path below needs an id to ask for.
        const QString deviceId = controller.devices().first().id();

        // The request of each operation that the service holds back.
        const std::map<QString, std::pair<std::string, std::string>> held = {
            {"reload", {"GET", "/api/v1/tariffs"}},
            {"reloadDevices", {"GET", "/api/v1/me/vpn-profiles"}},
            {"loadPayments", {"GET", "/api/v1/payments"}},
            {"createPayment", {"POST", "/api/v1/payments"}},
            {"reloadCurrentVpnDevice", {"GET", "/api/v1/desktop/current-vpn-device"}},
        };
        // The createPayment operation writes its result here by reference. It is declared before
        // the tasks so that it outlives them, and the last check of the test reads it.
        std::optional<PaymentCheckout> checkout;
        // Each operation is wrapped as a coroutine without a result, so that all of them can be
        // started, held and awaited the same way. The test picks one by the row's name.
        const std::map<QString, std::function<QCoro::Task<void>()>> operations = {
            {"reload", [&]() -> QCoro::Task<void> { co_await controller.reload(); }},
            {"reloadDevices", [&]() -> QCoro::Task<void> { co_await controller.reloadDevices(); }},
            {"loadPayments", [&]() -> QCoro::Task<void> { co_await controller.loadPayments(); }},
            {"createPayment",
             [&]() -> QCoro::Task<void> { checkout = co_await controller.createPayment(monthPayment(QStringLiteral("key-1"))); }},
            {"reloadCurrentVpnDevice", [&]() -> QCoro::Task<void> { co_await controller.reloadCurrentVpnDevice(); }},
        };
        const auto& [method, path] = held.at(operation);
        // The delay must outlast the sign-out and the sign-in of the other account, which the
        // check of lateDone confirms further down. With a count of 1 only the first request is
        // held, so the new account's own request is answered at once.
        _env.fault(method, path, {{"kind", "delay"}, {"delay_ms", 2500}, {"count", 1}});

        bool lateDone = false;
        // Takes the function by value, so the closure lives in the coroutine's own frame for as
        // long as the task is suspended. The flag is set only after the operation has ended, which
        // tells a held answer from one already handled.
        const auto runToEnd = [](std::function<QCoro::Task<void>()> run, bool& done) -> QCoro::Task<void> {
            co_await run();
            done = true;
        };
        auto late = runToEnd(operations.at(operation), lateDone);
        // The fault disappears from the service's list once it has been used up, so an empty list
        // means the held request has arrived. Signing out earlier could mean that the request
        // never went out and the test proved nothing.
        QTRY_VERIFY_WITH_TIMEOUT(_env.service->faults().empty(), 10000);

        if (signOut == QLatin1String("logout")) {
            awaitTask(controller.logout());
        } else {
            // Ending the sessions at the service is not noticed by the controller on its own. The
            // picture request, from a family other than the held one, meets the 401 and causes the
            // sign-out.
            _env.endAllSessions();
            QVERIFY(!awaitTask(controller.loadDeviceQr(deviceId)));
        }
        QVERIFY(!controller.user());
        // Nothing stays busy for the account that left.
        QCOMPARE(busyFlags(controller), kNothingBusy);
        if (otherAccount) {
            QVERIFY(rig->signIn(kFreshEmail));
            // The same family serves the new account at once instead of
            // refusing while the old request is still out.
            awaitTask(operations.at(operation)());
            QVERIFY(rig->takeNotifications() > 0);
            // Clears whatever the new account's run may have left, so that a checkout found at the
            // end could only come from the late task.
            checkout.reset();
        }
        // Taken after the new account's own calls have finished, so the late answer is the only
        // thing left that could make a difference.
        const QStringList before = fingerprint(controller);
        rig->takeNotifications();
        // Still held by the service: the answer that matters is yet to come.
        QVERIFY(!lateDone);

        // Waits until the held operation has come to its end, so that the comparison below is made
        // after its answer was handled and not before.
        awaitTask(std::move(late));
        QCOMPARE(fingerprint(controller), before);
        QVERIFY(!checkout);
    }

    // Every scoped operation: a 401 signs out and leaves no message behind,
    // while errorMessage keeps what it held.
    void scopedOperationsFailingWith401SignOut_data() {
        // The last column is the number of notifications from the call to the finished sign-out.
        // Operations that announce a start give two. loadDeviceQr and loadPayment announce none,
        // so theirs is one.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("notifications");
        QTest::newRow("reloadDevices") << "reloadDevices" << "web" << 2;
        QTest::newRow("loadDeviceQr") << "loadDeviceQr" << "web" << 1;
        QTest::newRow("reloadCurrentVpnDevice") << "reloadCurrentVpnDevice" << "web" << 2;
        QTest::newRow("bindCurrentVpnDevice") << "bindCurrentVpnDevice" << "web" << 2;
        QTest::newRow("loadPayments") << "loadPayments" << "web" << 2;
        QTest::newRow("loadPayment") << "loadPayment" << "web" << 1;
        QTest::newRow("createPayment") << "createPayment" << "web" << 2;
        QTest::newRow("loadMobileSessions") << "loadMobileSessions" << "mobile" << 2;
        QTest::newRow("logoutOtherSessions") << "logoutOtherSessions" << "mobile" << 2;
        QTest::newRow("revokeMobileSession") << "revokeMobileSession" << "mobile" << 2;
        QTest::newRow("logoutAllSessions") << "logoutAllSessions" << "mobile" << 2;
    }
    void scopedOperationsFailingWith401SignOut() {
        QFETCH(QString, operation);
        QFETCH(QString, mode);
        QFETCH(int, notifications);
        auto rig = _env.directRig();
        SessionController& controller = **rig;
        // The session operations need a mobile session. Its list is loaded first and checked to be
        // filled, since otherwise the empty list after the 401 would prove nothing.
        if (mode == QLatin1String("mobile")) {
            storeSession(*rig, "mobile");
            awaitTask(controller.initialize());
            awaitTask(controller.loadMobileSessions());
            QVERIFY(!controller.mobileSessions().isEmpty());
        } else {
            QVERIFY(rig->signIn());
        }
        // Both ids are taken before the sessions end, because the sign-out clears the device list
        // and the device state they come from.
        const QString deviceId = controller.devices().first().id();
        const QString candidate = controller.currentVpnDevice()->candidates().first().id();
        // Give errorMessage something to keep.
        _env.fault("GET", "/api/v1/tariffs", {{"kind", "status"}, {"status", 503}, {"count", 1}});
        awaitTask(controller.reload());
        QCOMPARE(controller.errorMessage(), std::optional<QString>(kGeneralFailure));
        rig->takeNotifications();
        // Has to follow the reload above. The other way round the reload itself would meet the 401
        // and sign the user out before the operation under test ran.
        _env.endAllSessions();

        // A QVERIFY inside one of these lambdas returns from the lambda only. The failure is still
        // recorded, but the checks after the call go on running.
        const std::map<QString, std::function<void()>> operations = {
            {"reloadDevices", [&] { awaitTask(controller.reloadDevices()); }},
            {"loadDeviceQr", [&] { QVERIFY(!awaitTask(controller.loadDeviceQr(deviceId))); }},
            {"reloadCurrentVpnDevice", [&] { awaitTask(controller.reloadCurrentVpnDevice()); }},
            {"bindCurrentVpnDevice", [&] { QVERIFY(!awaitTask(controller.bindCurrentVpnDevice(candidate))); }},
            {"loadPayments", [&] { awaitTask(controller.loadPayments()); }},
            {"loadPayment", [&] { QVERIFY(!awaitTask(controller.loadPayment(QStringLiteral("any")))); }},
            {"createPayment",
             [&] { QVERIFY(!awaitTask(controller.createPayment(monthPayment(QStringLiteral("key-1"))))); }},
            {"loadMobileSessions", [&] { awaitTask(controller.loadMobileSessions()); }},
            {"logoutOtherSessions", [&] { QVERIFY(!awaitTask(controller.logoutOtherSessions())); }},
            {"revokeMobileSession", [&] { QVERIFY(!awaitTask(controller.revokeMobileSession(QStringLiteral("any")))); }},
            {"logoutAllSessions", [&] { QVERIFY(!awaitTask(controller.logoutAllSessions())); }},
        };
        operations.at(operation)();
        QVERIFY(!controller.user());
        QVERIFY(controller.devices().isEmpty());
        QVERIFY(!controller.currentVpnDevice());
        QVERIFY(controller.mobileSessions().isEmpty());
        QVERIFY(!controller.devicesMessage());
        QVERIFY(!controller.paymentsError());
        QVERIFY(!controller.currentVpnDeviceError());
        QVERIFY(!controller.sessionsError());
        QVERIFY(!controller.isMutatingSessions());
        QVERIFY(!controller.isLoadingSessions());
        // Still the text left by the failed reload: the sign-out neither clears it nor puts one of
        // its own in its place.
        QCOMPARE(controller.errorMessage(), std::optional<QString>(kGeneralFailure));
        QCOMPARE(rig->takeNotifications(), notifications);
    }
};

// Supplies main with a QCoreApplication, so the tests need no display. The moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(SessionControllerAccountTest)
#include "session_controller_account_test.moc"
