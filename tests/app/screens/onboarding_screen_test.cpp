// Onboarding over the real session controller against the demo service:
// what a paid account and an account with a trial to claim see, the busy
// trial activation, and leaving for the chosen home destination.
#include "support/screen_rig.h"

#include <QTest>

using namespace quorix::testing;

namespace {

// Signs in and waits for onboarding (which the session raises for any
// account that can still claim the trial, and after a registration).
bool showOnboarding(ScreenRig& rig, const QString& email) {
    // Each step needs the one before it: the && and || chain stops at the first failure, so signIn
    // is not tried on a session that failed to initialize. A failure at any stage comes back as
    // false, so callers wrap the call in QVERIFY to stop the test there.
    rig.show();
    if (!rig.initialize() || !rig.root.session->signIn(email)) return false;
    return rig.waitShown(QStringLiteral("onboarding-screen"));
}

}  // namespace

// Each test builds its own ScreenRig on the stack and signs in afresh, so nothing carries over
// from one slot to the next and they can run alone or in any order.
class OnboardingScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the first test, so the screen types are registered before any
    // rig is created.
    void initTestCase() { registerScreenTypes(); }

    void aTrialToClaimIsOffered() {
        ScreenRig rig;
        QVERIFY(showOnboarding(rig, kFreshEmail));
        QCOMPARE(rig.text(QStringLiteral("onboarding-heading")), QStringLiteral("Попробуйте VPN бесплатно"));
        QCOMPARE(rig.text(QStringLiteral("onboarding-text")), QStringLiteral("Пробный доступ на 24 часа, 1 устройство."));
        QVERIFY(rig.isShown(QStringLiteral("activate-trial")));
        QVERIFY(rig.isShown(QStringLiteral("choose-plan-instead")));
        QVERIFY(!property(rig, "onboarding-step-1", "done"));
    }

    // While the activation runs both trial buttons wait; the steps still leave.
    void whileTheTrialIsActivatedTheStepsStillLeave() {
        ScreenRig rig;
        QVERIFY(showOnboarding(rig, kFreshEmail));
        // The fault has to be set before the click. It holds the claim back for 3000 ms, which
        // keeps the session in its activating state while the checks below run.
        rig.root.service.fault("POST", "/api/v1/trial/claim", {{"kind", "delay"}, {"delay_ms", 3000}});
        QVERIFY(rig.click(QStringLiteral("activate-trial")));
        QVERIFY(waitFor([&] { return rig.session().isActivatingTrial(); }));
        QCOMPARE(rig.text(QStringLiteral("activate-trial")), QStringLiteral("Подготавливаем профили…"));
        QVERIFY(!rig.isEnabled(QStringLiteral("activate-trial")));
        QVERIFY(!rig.isEnabled(QStringLiteral("choose-plan-instead")));
        QVERIFY(rig.isEnabled(QStringLiteral("onboarding-step-2-button")));
        // Leaving does not wait for the pending claim: step 2 leads to destination 2, the devices
        // page, and the app keeps that index as its initial home index.
        QVERIFY(rig.click(QStringLiteral("onboarding-step-2-button")));
        QVERIFY(rig.waitShown(QStringLiteral("home-2")));
        QVERIFY(rig.waitShown(QStringLiteral("devices-page")));
        QCOMPARE(rig.root.app->initialHomeIndex(), 2);
    }

    // Qt Test pairs this with stepButtonsOpenTheirDestination by the _data suffix and runs that
    // test once per row. Column names and types must match its QFETCH lines. Step 2 has no row
    // because the busy activation test above already follows it.
    void stepButtonsOpenTheirDestination_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("destination");
        QTest::addColumn<QString>("page");
        QTest::newRow("choose a plan instead") << "choose-plan-instead" << 1 << "subscriptions-page";
        QTest::newRow("step 1") << "onboarding-step-1-button" << 1 << "subscriptions-page";
        QTest::newRow("step 3") << "onboarding-step-3-button" << 0 << "home-dashboard";
    }
    void stepButtonsOpenTheirDestination() {
        QFETCH(QString, button);
        QFETCH(int, destination);
        QFETCH(QString, page);
        ScreenRig rig;
        QVERIFY(showOnboarding(rig, kFreshEmail));
        QVERIFY(rig.click(button));
        // The destination number completes the object name, so the "step 3" row waits for home-0
        // and then for home-dashboard inside it.
        QVERIFY(rig.waitShown(QStringLiteral("home-%1").arg(destination)));
        QVERIFY(rig.waitShown(page));
        // Leaving by any of these buttons completes onboarding, although the trial was never
        // claimed.
        QVERIFY(!rig.session().needsOnboarding());
    }

    void aSuccessfulTrialGoesHome() {
        ScreenRig rig;
        QVERIFY(showOnboarding(rig, kFreshEmail));
        QVERIFY(rig.click(QStringLiteral("activate-trial")));
        QVERIFY(rig.waitShown(QStringLiteral("home-0")));
        // No separate wait is made for the data: once home is shown, the session must already hold
        // an overview that contains the trial.
        QVERIFY(rig.session().devicesOverview()->trial().has_value());
    }

    // Onboarding stays until it is completed, even when the account gets
    // paid access meanwhile: then it offers no trial and the first step is done.
    void aPaidAccountIsReady() {
        ScreenRig rig;
        QVERIFY(showOnboarding(rig, kFreshEmail));
        PaymentCreateRequest request;
        request.tariffCode = QStringLiteral("month");
        request.idempotencyKey = QStringLiteral("onboarding-test-payment");
        // The chained assignment gives all three consents at once.
        request.offerAccepted = request.privacyAccepted = request.legalUseConfirmed = true;
        const auto checkout = awaitTask(rig.session().createPayment(request));
        QVERIFY(checkout && checkout->paymentUrl());
        const QUrl page(*checkout->paymentUrl());
        // The payment is confirmed directly on the demo service, outside the session. The confirm
        // step goes between the path and the query, so /pay/1?token=a becomes
        // /pay/1/confirm?token=a, and FullyEncoded keeps escaped characters in the query intact.
        const auto paid = rig.root.service.service->client()->Post(
            (page.path() + QStringLiteral("/confirm?") + page.query(QUrl::FullyEncoded)).toStdString());
        QVERIFY(paid && paid->status == 200);
        // The session took no part in the confirmation, so it has to reload to learn about the
        // paid access.
        awaitTask(rig.session().reload());
        QVERIFY(rig.session().needsOnboarding());

        // The heading is polled because the screen may follow the reload with a delay. Once it has
        // changed, the checks below read the screen directly.
        QVERIFY(waitFor([&] { return rig.text(QStringLiteral("onboarding-heading")) == QStringLiteral("Аккаунт готов"); }));
        QCOMPARE(rig.text(QStringLiteral("onboarding-text")),
                 QStringLiteral("Осталось выбрать доступ, подготовить Android-устройство и включить VPN."));
        QVERIFY(!rig.isShown(QStringLiteral("activate-trial")));
        QVERIFY(!rig.isShown(QStringLiteral("choose-plan-instead")));
        QVERIFY(property(rig, "onboarding-step-1", "done"));
        QVERIFY(!property(rig, "onboarding-step-3", "done"));
    }

private:
    // A value that is missing or cannot be converted reads as false here, so a misspelt key or
    // name makes the negated checks pass.
    static bool property(ScreenRig& rig, const char* key, const char* name) {
        return rig.property(QString::fromLatin1(key), name).toBool();
    }
};

// The class is declared in a .cpp file, so its moc output has to be included below it for Q_OBJECT
// to link.
QTEST_MAIN(OnboardingScreenTest)
#include "onboarding_screen_test.moc"
