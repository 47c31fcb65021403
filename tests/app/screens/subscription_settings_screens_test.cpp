// The subscription status card and the VPN settings screen, drawn offscreen
// over the real controllers: the demo service's paid and trial accounts (and
// overviews it is told to answer), the trial activation, the countdown's
// timer, and the settings' controls against a scripted native VPN side whose
// answers the test may hold.
#include "support/screen_rig.h"

#include "vpn_server_selection.h"

#include <QTest>

using namespace quorix::testing;

namespace {

// Object name of the card itself. Its title, countdown state and reference time are read as
// properties of this one item, while the body lines and buttons are found under names of their
// own.
const QString kCard = QStringLiteral("subscription-status");

// Signs in and waits for the subscriptions page (after onboarding, when the
// account gets it).
bool showSubscriptions(ScreenRig& rig, const QString& email) {
    // Each step returns false as soon as it fails, so the caller's QVERIFY stops the test there
    // and later steps never work on a half-opened window.
    rig.show(1100, 760);
    if (!rig.initialize()) return false;
    if (!rig.waitShown(QStringLiteral("login-screen"))) return false;
    // The index must be in place before the sign-in. Nothing here navigates afterwards; the wait
    // at the end expects the subscriptions page to come up by itself.
    rig.root.app->setInitialHomeIndex(1);
    if (!rig.root.session->signIn(email)) return false;
    if (rig.session().needsOnboarding()) rig.session().completeOnboarding();
    return rig.waitShown(QStringLiteral("subscriptions-page"));
}

// Reads the property afresh on each call, so the tests can poll it inside waitFor.
QString cardTitle(const ScreenRig& rig) { return rig.property(kCard, "title").toString(); }

// The card's body lines, top to bottom.
QStringList cardLines(const ScreenRig& rig) {
    QStringList lines;
    for (int index = 0; rig.isShown(QStringLiteral("subscription-status-line-%1").arg(index)); ++index) {
        lines.append(rig.text(QStringLiteral("subscription-status-line-%1").arg(index)));
    }
    return lines;
}

// Asks the card for its state instead of watching the time pass, so a stopped countdown can be
// recognised without waiting for a tick that must not come.
bool countdownRunning(const ScreenRig& rig) { return rig.property(kCard, "countdownRunning").toBool(); }

// Qt::ISODate leaves out the milliseconds, so the text can lie up to a second before the given
// time: 12:00:07.900 UTC becomes 12:00:07Z. The conversion to UTC gives the text its zone mark,
// and the std::string goes straight into the JSON rules.
std::string iso(const QDateTime& time) { return time.toUTC().toString(Qt::ISODate).toStdString(); }

// Signs in with this computer bound to a device, so that the VPN can connect,
// and opens the settings from the app bar.
bool showSettings(ScreenRig& rig) {
    rig.show(1100, 760);
    if (!rig.initialize()) return false;
    if (!rig.root.signIn()) return false;
    if (rig.session().needsOnboarding()) rig.session().completeOnboarding();
    // The settings button is clicked on the home screen, so that screen has to be up before the
    // click can find it.
    if (!rig.waitShown(QStringLiteral("home-0"))) return false;
    if (!rig.click(QStringLiteral("home-vpn-settings"))) return false;
    return rig.waitShown(QStringLiteral("vpn-settings-list"));
}

// Reads a control's own state. The tests compare it with the preferences controller, so a change
// that reaches just one of the two is noticed.
bool checked(const ScreenRig& rig, const char* key) { return rig.property(QString::fromLatin1(key), "checked").toBool(); }

QString subtitle(const ScreenRig& rig, const char* key) {
    return rig.property(QString::fromLatin1(key), "subtitle").toString();
}

QString metric(const ScreenRig& rig, const char* key) {
    return rig.property(QString::fromLatin1(key), "value").toString();
}

}  // namespace

// Each test builds its own ScreenRig on the stack, so faults, preferences and held native answers
// of one test cannot reach the next. References taken from the rig are valid until the end of that
// test function.
class SubscriptionSettingsScreensTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test function, so the types are registered before any rig builds
    // a screen.
    void initTestCase() { registerScreenTypes(); }

    void paidAccessCountsDownItsMonth() {
        ScreenRig rig;
        QVERIFY(showSubscriptions(rig, kPaidEmail));
        // The page being shown is not taken to mean that the card is filled, so the title is
        // polled. Once it matches, the lines belong to the same state and are read without more
        // waiting.
        QVERIFY(waitFor([&] { return cardTitle(rig) == QStringLiteral("Оплаченный доступ активен"); }));
        // The remaining time is compared by its beginning, without the minutes. Five minutes after
        // the start, 30 days have become 29 days 23 hours 55 minutes, and the prefix holds until a
        // full hour has gone.
        const QStringList lines = cardLines(rig);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("Тариф: Месяц"));
        // Thirty days from the service's start, less the moments since.
        QVERIFY2(lines[1].startsWith(QStringLiteral("Осталось: 29 дн. 23 ч. ")), qPrintable(lines[1]));
        QCOMPARE(lines[2], QStringLiteral("Подключено устройств: 3 из 3"));
        QVERIFY(!rig.isShown(QStringLiteral("subscription-activate-trial")));
        QVERIFY(!rig.isShown(QStringLiteral("subscription-trial-message")));
        // The countdown ticks: its reference time moves on.
        QVERIFY(countdownRunning(rig));
        // The comparison below is strict, so a reference time that stays the same runs into the
        // limit of waitFor and fails the test.
        const QDateTime first = rig.property(kCard, "now").toDateTime();
        QVERIFY(waitFor([&] { return rig.property(kCard, "now").toDateTime() > first; }));
    }

    void theTrialIsOfferedAndActivated() {
        ScreenRig rig;
        // Slow enough to see the activation under way.
        rig.root.service.fault("POST", "/api/v1/trial/claim", {{"kind", "delay"}, {"delay_ms", 800}, {"count", 1}});
        QVERIFY(showSubscriptions(rig, kFreshEmail));
        // The offer is a state of its own: one body line, a button and no countdown, because no
        // period has begun yet.
        QVERIFY(waitFor([&] { return cardTitle(rig) == QStringLiteral("Пробный период доступен"); }));
        QCOMPARE(cardLines(rig), QStringList{QStringLiteral(
                                     "24 часа, 1 устройство. Отдельное добавление первого устройства не требуется.")});
        QVERIFY(!countdownRunning(rig));
        QCOMPARE(rig.text(QStringLiteral("subscription-activate-trial")), QStringLiteral("Активировать бесплатно"));

        QVERIFY(rig.click(QStringLiteral("subscription-activate-trial")));
        // These checks follow the click without a wait. The session must therefore enter the
        // activating state within the click, and the delayed answer keeps it there for the 800 ms
        // while the card is looked at.
        QVERIFY(rig.session().isActivatingTrial());
        QCOMPARE(cardTitle(rig), QStringLiteral("Пробный период активируется"));
        QVERIFY(rig.isShown(QStringLiteral("subscription-activating")));
        // The button has to be gone while the claim is under way, so that a second click cannot
        // send another one.
        QVERIFY(!rig.isShown(QStringLiteral("subscription-activate-trial")));

        QVERIFY(waitFor([&] { return !rig.session().isActivatingTrial(); }));
        // The title is compared without a wait, so the new access must already be in place when
        // isActivatingTrial turns false. Clearing that state before the overview is renewed would
        // break this line.
        QCOMPARE(cardTitle(rig), QStringLiteral("Пробный период"));
        QVERIFY(!rig.isShown(QStringLiteral("subscription-activating")));
        const QStringList lines = cardLines(rig);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("Пробный период · лимит 1 устройство"));
        // Twenty-four hours less a few moments is 23 hours and some minutes, and the minutes are
        // left out of the comparison.
        QVERIFY2(lines[1].startsWith(QStringLiteral("Осталось: 23 ч. ")), qPrintable(lines[1]));
        QVERIFY(countdownRunning(rig));
        // Whatever the activation left to say is said below the body.
        const auto message = rig.session().trialMessage();
        // Checks both directions: a message has to be shown, and without one the message item must
        // not be there.
        QCOMPARE(rig.isShown(QStringLiteral("subscription-trial-message")), message.has_value());
        if (message) QCOMPARE(rig.text(QStringLiteral("subscription-trial-message")), *message);
    }

    void aRefusedActivationLeavesItsMessage() {
        ScreenRig rig;
        // The refusal is set before the sign-in, but it is bound to the claim route, so the card
        // still loads normally and offers the trial.
        rig.root.service.fault("POST", "/api/v1/trial/claim",
                               {{"kind", "status"}, {"status", 409}, {"code", "trial_not_available"}});
        QVERIFY(showSubscriptions(rig, kFreshEmail));
        QVERIFY(rig.waitShown(QStringLiteral("subscription-activate-trial")));
        QVERIFY(rig.click(QStringLiteral("subscription-activate-trial")));
        QVERIFY(waitFor([&] { return !rig.session().isActivatingTrial(); }));
        QVERIFY(rig.session().trialMessage().has_value());
        // An optional can hold an empty text, so having a value is not enough; the user must have
        // something to read.
        QVERIFY(!rig.session().trialMessage()->isEmpty());
        QVERIFY(rig.waitShown(QStringLiteral("subscription-trial-message")));
        QCOMPARE(rig.text(QStringLiteral("subscription-trial-message")), *rig.session().trialMessage());
        // A refusal changes nothing about the access: the offer returns with its button enabled,
        // and the activation can be tried again.
        QCOMPARE(cardTitle(rig), QStringLiteral("Пробный период доступен"));
        QVERIFY(rig.isEnabled(QStringLiteral("subscription-activate-trial")));
    }

    // Overviews the service is told to answer, for what the accounts of the
    // demo do not have.
    void theCardForOverviewsOfTheService_data() {
        QTest::addColumn<QByteArray>("overview");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("countingAtTheEnd");
        // Taken once for all rows, before the first of them runs. The offsets shrink by the time
        // the earlier rows need, so a trial that ends three seconds from here may already be over
        // when its row is reached.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The overview travels through the test table as text and is parsed again in the test
        // function, since a QByteArray needs no meta type registration.
        const auto json = [](const nlohmann::json& value) { return QByteArray::fromStdString(value.dump()); };
        // The two figures disagree on purpose. 600 seconds are 10 minutes, while the end would
        // give about two hours, so the expected line shows that the service's remaining seconds
        // win over the end time.
        QTest::newRow("600 s from the service, end 2 h ahead")
            << json({{"trial_used", true},
                     {"trial_vizidu",
                      {{"is_trial", true}, {"expires_at", iso(now.addSecs(7200))}, {"remaining_seconds", 600}}}})
            << "Пробный период"
            << QStringList{QStringLiteral("Пробный период · лимит 1 устройство"), QStringLiteral("Осталось: 10 мин.")}
            << true;
        // Without either figure there is nothing to count: the card keeps the trial title, shows
        // zero minutes and does not start the countdown.
        QTest::newRow("trial without end or remaining seconds")
            << json({{"trial_used", true}, {"trial_vizidu", {{"is_trial", true}}}}) << "Пробный период"
            << QStringList{QStringLiteral("Пробный период · лимит 1 устройство"), QStringLiteral("Осталось: 0 мин.")}
            << false;
        // The countdown stops at the end (or never starts, on a slow machine).
        QTest::newRow("trial ending in moments")
            << json({{"trial_used", true}, {"trial_vizidu", {{"is_trial", true}, {"expires_at", iso(now.addSecs(3))}}}})
            << "Пробный период"
            << QStringList{QStringLiteral("Пробный период · лимит 1 устройство"), QStringLiteral("Осталось: 0 мин.")}
            << false;
        // A device limit of 0 reads as no limit, not as no devices, and a missing end reads as
        // access without a term. With no end there is also no countdown.
        QTest::newRow("paid without limit or end")
            << json({{"active_count", 2},
                     {"has_paid_vizidu", true},
                     {"paid_vizidu", {{"tariff_name", "Год"}, {"device_limit", 0}, {"used_devices", 2}}}})
            << "Оплаченный доступ активен"
            << QStringList{QStringLiteral("Тариф: Год"), QStringLiteral("Срок действия: без ограничений"),
                           QStringLiteral("Устройства: 2, без лимита")}
            << false;
        // An empty object is a valid overview. It says nothing about a trial, and the card then
        // shows inactive access without offering one, as the last check of the test function
        // confirms.
        QTest::newRow("nothing at all") << json(nlohmann::json::object()) << "Доступ не активен"
                                        << QStringList{QStringLiteral(
                                               "Выберите тариф, чтобы продлить или восстановить доступ.")}
                                        << false;
    }
    void theCardForOverviewsOfTheService() {
        QFETCH(QByteArray, overview);
        QFETCH(QString, title);
        QFETCH(QStringList, lines);
        QFETCH(bool, countingAtTheEnd);
        ScreenRig rig;
        // The rule has no count, so it is not used up by the first request. The look-up that
        // follows a countdown reaching zero gets the same body, and the card keeps the expected
        // title.
        rig.root.service.fault("GET", "/api/v1/me/vpn-devices",
                               {{"kind", "json"}, {"body", nlohmann::json::parse(overview.toStdString())}});
        // The sign-in uses the paid account for all rows, so whatever the card shows has to come
        // from the overview and not from the account.
        QVERIFY(showSubscriptions(rig, kPaidEmail));
        QVERIFY(waitFor([&] { return cardTitle(rig) == title; }));
        // For rows that end without a countdown the lines are read after it has stopped. The trial
        // with three seconds left would otherwise be caught on its way there.
        if (!countingAtTheEnd) QVERIFY(waitFor([&] { return !countdownRunning(rig); }));
        QCOMPARE(cardLines(rig), lines);
        QCOMPARE(countdownRunning(rig), countingAtTheEnd);
        QVERIFY(!rig.isShown(QStringLiteral("subscription-activate-trial")));
    }

    // Access that runs out while the card is shown: at zero the account is
    // asked for once more, and the card shows what it has now.
    void accessEndingWhileShownIsLookedUpAgain() {
        ScreenRig rig;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Four seconds leave time to open the page and see the countdown run, yet the end still
        // comes while the test is watching.
        rig.root.service.fault(
            "GET", "/api/v1/me/vpn-devices",
            {{"kind", "json"},
             {"body", {{"trial_used", true}, {"trial_vizidu", {{"is_trial", true}, {"expires_at", iso(now.addSecs(4))}}}}}});
        QVERIFY(showSubscriptions(rig, kPaidEmail));
        QVERIFY(waitFor([&] { return cardTitle(rig) == QStringLiteral("Пробный период"); }));
        QVERIFY(countdownRunning(rig));
        // Renewed meanwhile: the service answers with the paid access again.
        rig.root.service.service->clearFaults();
        // The test neither reloads nor clicks after clearing the fault, so the new title can come
        // only from the look-up made at zero. The limit is long because the countdown has to
        // finish first.
        QVERIFY(waitFor([&] { return cardTitle(rig) == QStringLiteral("Оплаченный доступ активен"); }, 30000));
    }

    void theSettingsShowAndChangeThePreferences() {
        ScreenRig rig;
        QVERIFY(showSettings(rig));
        VpnPreferencesController& preferences = *rig.root.app->vpnPreferences();
        EmbeddedVpnController& vpn = rig.root.vpn();
        // The lines about the configuration below describe a state ready to connect, so nothing is
        // compared until the controller says it is.
        QVERIFY(waitFor([&] { return vpn.canConnect(); }));

        QCOMPARE(rig.text(QStringLiteral("vpn-tun-switch")), QStringLiteral("Режим TUN"));
        QCOMPARE(subtitle(rig, "vpn-tun-switch"), QStringLiteral("Включён по умолчанию · рекомендуется"));
        QVERIFY(checked(rig, "vpn-tun-switch"));
        // The two routing entries exclude each other, so both are checked here and after switching
        // to global.
        QVERIFY(checked(rig, "vpn-routing-rules"));
        QVERIFY(!checked(rig, "vpn-routing-global"));
        QVERIFY(!checked(rig, "vpn-autoconnect-switch"));
        QCOMPARE(metric(rig, "vpn-dns"), QStringLiteral("Автоматически"));
        QCOMPARE(metric(rig, "vpn-current-configuration"), QStringLiteral("Quorix Vezuzi Vizidu"));
        QCOMPARE(subtitle(rig, "vpn-diagnostics"), QStringLiteral("Конфигурация готова; VPN сейчас отключён."));
        QCOMPARE(subtitle(rig, "vpn-speed-test"), QStringLiteral("Реальное измерение libbox без включения VPN."));
        QCOMPARE(rig.property(QStringLiteral("vpn-ping-refresh"), "toolTipText").toString(),
                 QStringLiteral("Обновить ping"));
        // Nothing has run yet.
        QCOMPARE(metric(rig, "vpn-stat-duration"), QStringLiteral("00:00:00"));
        QCOMPARE(metric(rig, "vpn-stat-traffic"), QStringLiteral("0 B / 0 B"));
        QCOMPARE(metric(rig, "vpn-stat-rate"), QStringLiteral("↓ 0 B/s · ↑ 0 B/s"));
        QCOMPARE(metric(rig, "vpn-stat-connections"), QStringLiteral("0"));

        QVERIFY(rig.click(QStringLiteral("vpn-routing-global")));
        // The name comes from the preferences controller, which shows that the click changed the
        // setting and not just the look of the entry.
        QCOMPARE(preferences.routingModeName(), QStringLiteral("global"));
        QVERIFY(checked(rig, "vpn-routing-global"));
        QVERIFY(!checked(rig, "vpn-routing-rules"));
        QVERIFY(rig.click(QStringLiteral("vpn-routing-rules")));
        QCOMPARE(preferences.routingModeName(), QStringLiteral("rules"));
        QVERIFY(checked(rig, "vpn-routing-rules"));

        QVERIFY(rig.click(QStringLiteral("vpn-tun-switch")));
        QVERIFY(!preferences.tunEnabled());
        QVERIFY(!checked(rig, "vpn-tun-switch"));
        QVERIFY(rig.click(QStringLiteral("vpn-tun-switch")));
        QVERIFY(preferences.tunEnabled());
        QVERIFY(checked(rig, "vpn-tun-switch"));

        // A ping measurement holds the TUN switch and the button while it runs.
        QVERIFY(rig.click(QStringLiteral("vpn-ping-refresh")));
        // A short measurement may already be over when the click returns. The controls are
        // therefore compared with the controller's state at this moment, not with a fixed value.
        QCOMPARE(rig.isEnabled(QStringLiteral("vpn-tun-switch")), !vpn.isMeasuringPings());
        QCOMPARE(rig.isEnabled(QStringLiteral("vpn-ping-refresh")), !vpn.isMeasuringPings());
        QVERIFY(waitFor([&] { return !vpn.isMeasuringPings(); }));
        // Latencies in the snapshot prove that a measurement took place, even if the test never
        // caught it running.
        QVERIFY(!vpn.runtimeSnapshot().nodeLatencyMs().isEmpty());
        QVERIFY(rig.isEnabled(QStringLiteral("vpn-tun-switch")));
        QVERIFY(rig.isEnabled(QStringLiteral("vpn-ping-refresh")));

        // The auto-connect choice is the one that is kept (and, switched on
        // while signed in, it connects).
        QVERIFY(rig.click(QStringLiteral("vpn-autoconnect-switch")));
        QVERIFY(preferences.autoConnect());
        QVERIFY(checked(rig, "vpn-autoconnect-switch"));
        // The write to the storage may finish after the click, so the stored value is polled. The
        // look-up uses find because the key may not exist yet.
        QVERIFY(waitFor([&] {
            const auto stored = rig.root.storage.values.find("quorix_vpn_auto_connect_v1");
            return stored != rig.root.storage.values.end() && stored->second == "true";
        }));
        QVERIFY(waitFor([&] { return rig.root.connected(); }));
        QVERIFY(checked(rig, "vpn-autoconnect-switch"));
    }

    void whileConnectingOnlyTunAndPingsWait() {
        ScreenRig rig;
        QVERIFY(showSettings(rig));
        EmbeddedVpnController& vpn = rig.root.vpn();
        QVERIFY(waitFor([&] { return vpn.canConnect(); }));
        // With the ticker stopped and the connect answer held, the state stays at connecting until
        // the release below. Both have to be set up before connectVpn is called, or the answer
        // could arrive before the controls are checked.
        rig.root.ticker.stop();
        rig.root.native.answers["connect"] = ScriptedVpnNative::Answer::hold();
        (void)vpn.connectVpn();
        QVERIFY(waitFor([&] { return vpn.state() == EmbeddedVpnState::connecting; }));
        // The state can change before the native side has been called. Waiting for the call makes
        // sure that there is a held answer for release to let go.
        QVERIFY(rig.root.native.waitForCall("connect"));

        QVERIFY(!rig.isEnabled(QStringLiteral("vpn-tun-switch")));
        QVERIFY(!rig.isEnabled(QStringLiteral("vpn-ping-refresh")));
        // Routing and auto-connect are preferences and stay open to change while a connection is
        // being set up.
        QVERIFY(rig.isEnabled(QStringLiteral("vpn-routing-rules")));
        QVERIFY(rig.isEnabled(QStringLiteral("vpn-routing-global")));
        QVERIFY(rig.isEnabled(QStringLiteral("vpn-autoconnect-switch")));
        QCOMPARE(subtitle(rig, "vpn-diagnostics"), QStringLiteral("Подключение ещё устанавливается."));
        QCOMPARE(subtitle(rig, "vpn-speed-test"), QStringLiteral("Реальное измерение libbox без включения VPN."));

        rig.root.native.release("connect", ScriptedVpnNative::Answer::fail("vpn_failed"));
        QVERIFY(waitFor([&] { return vpn.state() == EmbeddedVpnState::error; }));
        QCOMPARE(subtitle(rig, "vpn-diagnostics"), QStringLiteral("Runtime сообщил об ошибке подключения."));
        // An error gives the TUN switch back, but pings stay locked: the two controls do not
        // follow the same condition.
        QVERIFY(rig.isEnabled(QStringLiteral("vpn-tun-switch")));
        QVERIFY(!rig.isEnabled(QStringLiteral("vpn-ping-refresh")));
    }

    void connectedThenDisconnecting() {
        ScreenRig rig;
        QVERIFY(showSettings(rig));
        EmbeddedVpnController& vpn = rig.root.vpn();
        QVERIFY(waitFor([&] { return vpn.canConnect(); }));
        (void)vpn.connectVpn();
        QVERIFY(waitFor([&] { return rig.root.connected(); }));
        // Until the runtime has been up for a second and said so.
        QVERIFY(waitFor([&] {
            // The duration is shown in whole seconds, so 0.9 seconds would still read 00:00:00 and
            // the check of that metric below would fail.
            return vpn.runtimeSnapshot().trafficAvailable() && vpn.runtimeSnapshot().connectedDuration() >= std::chrono::seconds(1);
        }));
        QCOMPARE(subtitle(rig, "vpn-diagnostics"), QStringLiteral("VPN runtime сообщает: подключено."));
        QCOMPARE(subtitle(rig, "vpn-speed-test"), QStringLiteral("Реальное измерение через работающий libbox."));
        QVERIFY(rig.isEnabled(QStringLiteral("vpn-tun-switch")));
        QVERIFY(rig.isEnabled(QStringLiteral("vpn-ping-refresh")));
        QVERIFY(metric(rig, "vpn-stat-duration") != QStringLiteral("00:00:00"));

        // The native side keeps the tunnel's end to itself for now.
        rig.root.ticker.stop();
        // The held answer keeps the state at disconnecting, so the controls and the last figures
        // can be looked at in between.
        rig.root.native.answers["disconnect"] = ScriptedVpnNative::Answer::hold();
        (void)vpn.disconnectVpn();
        QVERIFY(waitFor([&] { return vpn.state() == EmbeddedVpnState::disconnecting; }));
        QVERIFY(rig.root.native.waitForCall("disconnect"));
        QVERIFY(!rig.isEnabled(QStringLiteral("vpn-tun-switch")));
        QVERIFY(!rig.isEnabled(QStringLiteral("vpn-ping-refresh")));
        QVERIFY(rig.isEnabled(QStringLiteral("vpn-routing-rules")));
        QVERIFY(rig.isEnabled(QStringLiteral("vpn-routing-global")));
        QVERIFY(rig.isEnabled(QStringLiteral("vpn-autoconnect-switch")));
        QVERIFY(!vpn.canConnect());
        // While the tunnel is being closed the controller cannot connect, and the card words this
        // the same way as a missing configuration.
        QCOMPARE(subtitle(rig, "vpn-diagnostics"), QStringLiteral("Нет готовой конфигурации для подключения."));
        // No longer connected, the last session's time is still shown.
        const VpnRuntimeSnapshot last = vpn.runtimeSnapshot();
        // The expected texts are built from the controller's own snapshot. With the ticker
        // stopped, its figures should not move between taking the snapshot and reading the
        // metrics.
        QCOMPARE(metric(rig, "vpn-stat-duration"), formatVpnDuration(last.connectedDuration()));
        QVERIFY(metric(rig, "vpn-stat-duration") != QStringLiteral("00:00:00"));
        QCOMPARE(metric(rig, "vpn-stat-connections"), QString::number(last.activeConnections()));

        // Gone: the figures of that tunnel with it.
        rig.root.native.release("disconnect");
        // The released answer completes the call, while the end of the tunnel is reported as a
        // separate event. The test sends both before it waits for the disconnected state.
        rig.root.native.send(std::string("disconnected"));
        QVERIFY(waitFor([&] { return vpn.state() == EmbeddedVpnState::disconnected; }));
        // The duration is polled until it is reset; the other figures are then compared at once,
        // since they have to be cleared together with it.
        QVERIFY(waitFor([&] { return metric(rig, "vpn-stat-duration") == QStringLiteral("00:00:00"); }));
        QCOMPARE(metric(rig, "vpn-stat-traffic"), QStringLiteral("0 B / 0 B"));
        QCOMPARE(metric(rig, "vpn-stat-rate"), QStringLiteral("↓ 0 B/s · ↑ 0 B/s"));
        QCOMPARE(metric(rig, "vpn-stat-connections"), QStringLiteral("0"));
        QVERIFY(rig.isEnabled(QStringLiteral("vpn-tun-switch")));
        QVERIFY(rig.isEnabled(QStringLiteral("vpn-ping-refresh")));
    }
};

// The class with Q_OBJECT lives in this source file, so the generated moc code has to be included
// after it.
QTEST_MAIN(SubscriptionSettingsScreensTest)
#include "subscription_settings_screens_test.moc"
