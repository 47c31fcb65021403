// The sign-in and registration form over the real session controller
// against the demo service: what each mode validates, what is sent and
// when, the shared visibility toggle, and the whole way from registration
// through the verification link to the first sign-in.
#include "support/screen_rig.h"

#include <QColor>
#include <QTest>

using namespace quorix::testing;

namespace {

// The e-mail and password fields serve both modes under the same keys; the confirmation field is
// shown only while registering.
const QString kEmailField = QStringLiteral("login-email");
const QString kPasswordField = QStringLiteral("login-password");
const QString kConfirmationField = QStringLiteral("register-password-confirmation");

// Stops at the form without signing in. The && chain ends at the first failed step, so the screen
// is not waited for when initialization has failed.
bool showLogin(ScreenRig& rig) {
    rig.show();
    return rig.initialize() && rig.waitShown(QStringLiteral("login-screen"));
}

// Adds up both sign-in endpoints, so a test need not know which of them the session uses, and a
// request to either one counts.
int signInRequests(ScreenRig& rig) {
    auto& service = *rig.root.service.service;
    return service.requestCount("/api/v1/auth/web/login") + service.requestCount("/api/v1/mobile/auth/login");
}
// Counts at the service of this rig, so the number starts from nothing in each test and can be
// compared with an exact value.
int registerRequests(ScreenRig& rig) { return rig.root.service.service->requestCount("/api/v1/auth/register"); }

// The marker after a submit that must send nothing: a valid form, submitted
// and answered. Its address is its own, so its outcome cannot be taken for
// that of an earlier request; and whatever the earlier submit wrongly
// started went out before it, so the service has seen it by now.
bool submitValidForm(ScreenRig& rig, bool registration) {
    // Signing in uses the paid account, whose home appears without onboarding, so home-0 means
    // that the answer has arrived. replaceText is used because the fields still hold what the
    // earlier submit left in them.
    if (!registration) {
        if (!rig.replaceText(kEmailField, kPaidEmail) || !rig.replaceText(kPasswordField, kPassword)) return false;
        if (!rig.click(QStringLiteral("login-submit")) || !rig.waitShown(QStringLiteral("home-0"))) return false;
        return rig.session().user() && rig.session().user()->email() == kPaidEmail;
    }
    // Ticks no consents: a caller in registration mode must have all three ticked already, or the
    // submit sends nothing and the wait for verification-state fails.
    const QString email = QStringLiteral("marker@example.com");
    if (!rig.replaceText(kEmailField, email) || !rig.replaceText(kPasswordField, QStringLiteral("long-enough-1")) ||
        !rig.replaceText(kConfirmationField, QStringLiteral("long-enough-1"))) {
        return false;
    }
    if (!rig.click(QStringLiteral("register-submit")) || !rig.waitShown(QStringLiteral("verification-state"))) {
        return false;
    }
    // The session must be waiting for this very address, which ties the screen just seen to the
    // marker and not to an earlier registration.
    return rig.session().pendingVerificationEmail() == email;
}

}  // namespace

// A count read straight after a click can miss a request that is still on its way. The tests for
// "nothing is sent" therefore follow the click with submitValidForm and then demand an exact
// count: one request is the marker alone, two would mean that the refused form went out as well.
class LoginScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { registerScreenTypes(); }

    // What a submit shows under the fields, by mode; nothing invalid is sent.
    void validationByMode_data() {
        // An empty error column means that the field must show no message. A row with both empty
        // is a valid form and must reach the service; any other row must not.
        QTest::addColumn<bool>("registration");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("emailError");
        QTest::addColumn<QString>("passwordError");
        const QString tooShort = QStringLiteral("Минимальная длина — 8 символов");
        const QString tooLong = QStringLiteral("Максимальная длина — 128 символов");
        const QString badEmail = QStringLiteral("Введите корректный адрес почты");
        // The minimum of 8 binds registration only: the same 7 characters pass when signing in and
        // fail when registering, and 8 is the first length that registers.
        QTest::newRow("7 characters sign in") << false << "a@b.cd" << QString(7, 'x') << "" << "";
        QTest::newRow("7 characters register") << true << "a@b.cd" << QString(7, 'x') << "" << tooShort;
        QTest::newRow("8 characters register") << true << "a@b.cd" << QString(8, 'x') << "" << "";
        // The maximum holds in both modes: 128 is the last length accepted and 129 the first
        // refused.
        QTest::newRow("128 characters sign in") << false << "a@b.cd" << QString(128, 'x') << "" << "";
        QTest::newRow("129 characters sign in") << false << "a@b.cd" << QString(129, 'x') << "" << tooLong;
        QTest::newRow("129 characters register") << true << "a@b.cd" << QString(129, 'x') << "" << tooLong;
        QTest::newRow("empty password") << false << "a@b.cd" << "" << "" << "Введите пароль";
        // Spaces around the address are dropped before it is checked, while a space inside it, two
        // rows below, makes it invalid.
        QTest::newRow("spaces around the address") << false << "  a@b.cd  " << "secret" << "" << "";
        QTest::newRow("no dot after the at sign") << false << "a@bcd" << "secret" << badEmail << "";
        QTest::newRow("space inside") << false << "a b@c.de" << "secret" << badEmail << "";
        QTest::newRow("two at signs") << false << "a@b@c.de" << "secret" << badEmail << "";
    }
    void validationByMode() {
        QFETCH(bool, registration);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, emailError);
        QFETCH(QString, passwordError);
        ScreenRig rig;
        QVERIFY(showLogin(rig));
        if (registration) QVERIFY(rig.click(QStringLiteral("auth-mode-register")));
        QVERIFY(rig.type(kEmailField, email));
        QVERIFY(rig.type(kPasswordField, password));
        // The confirmation repeats the password, so a mismatch can't add a message of its own to
        // any row.
        if (registration) QVERIFY(rig.type(kConfirmationField, password));
        // Every consent ticked, so only the fields decide.
        if (registration) {
            for (const char* key : {"register-offer-consent", "register-privacy-consent", "register-legal-consent"}) {
                QVERIFY(rig.click(QString::fromLatin1(key)));
            }
        }
        // Reads the counter of the row's mode afresh at each call, so the same expression serves
        // as the baseline, as the wait condition and as the final check.
        const auto sent = [&] { return registration ? registerRequests(rig) : signInRequests(rig); };
        const int sentBefore = sent();
        // Derived from the expected messages and not from the form, so a row states in one place
        // both what is shown and whether anything is sent.
        const bool valid = emailError.isEmpty() && passwordError.isEmpty();
        QVERIFY(rig.click(registration ? QStringLiteral("register-submit") : QStringLiteral("login-submit")));
        // A valid form goes out: its arrival at the service is when the
        // submit has run its course.
        if (valid) QVERIFY(waitFor([&] { return sent() == sentBefore + 1; }));
        // For a valid form only the arrival of the request was awaited, not its outcome: the
        // address need not belong to an account, as the test looks at the messages under the
        // fields and not at the sign-in.
        QCOMPARE(rig.text(QStringLiteral("login-email-error")), emailError);
        // The text and the visibility are checked apart, so a message that is filled in but hidden
        // fails, as does an empty one that is shown.
        QCOMPARE(rig.isShown(QStringLiteral("login-email-error")), !emailError.isEmpty());
        QCOMPARE(rig.text(QStringLiteral("login-password-error")), passwordError);
        if (!valid) {
            QVERIFY(rig.session().user() == std::nullopt);
            // The corrected form is the only request the service has seen.
            QVERIFY(submitValidForm(rig, registration));
            QCOMPARE(sent(), sentBefore + 1);
        }
    }

    void twoConsentsOfThreeSendNothing() {
        ScreenRig rig;
        QVERIFY(showLogin(rig));
        QVERIFY(rig.click(QStringLiteral("auth-mode-register")));
        QVERIFY(rig.isShown(QStringLiteral("register-consent-hint")));
        QVERIFY(rig.type(kEmailField, QStringLiteral("new@example.com")));
        QVERIFY(rig.type(kPasswordField, QStringLiteral("long-enough-1")));
        QVERIFY(rig.type(kConfirmationField, QStringLiteral("long-enough-1")));
        QVERIFY(rig.click(QStringLiteral("register-offer-consent")));
        QVERIFY(rig.click(QStringLiteral("register-privacy-consent")));
        QVERIFY(rig.click(QStringLiteral("register-submit")));
        // An early look, which catches only a request that has already arrived. The count after
        // the valid form at the end of the test is the one that settles it.
        QCOMPARE(registerRequests(rig), 0);
        QVERIFY(rig.isShown(QStringLiteral("register-consent-hint")));
        // The third one makes the hint go.
        QVERIFY(rig.click(QStringLiteral("register-legal-consent")));
        QVERIFY(rig.waitGone(QStringLiteral("register-consent-hint")));
        // Now complete, the form sends the one registration there is.
        QVERIFY(submitValidForm(rig, true));
        QCOMPARE(registerRequests(rig), 1);
    }

    void mismatchedConfirmationIsShown() {
        ScreenRig rig;
        QVERIFY(showLogin(rig));
        QVERIFY(rig.click(QStringLiteral("auth-mode-register")));
        QVERIFY(rig.type(kPasswordField, QStringLiteral("long-enough-1")));
        QVERIFY(rig.type(kConfirmationField, QStringLiteral("long-enough-2")));
        // No submit comes before this: the mismatch shows from typing alone, with the address
        // still empty.
        QCOMPARE(rig.text(QStringLiteral("register-password-confirmation-error")), QStringLiteral("Пароли не совпадают"));
        // Switching the mode resets the messages.
        QVERIFY(rig.click(QStringLiteral("auth-mode-login")));
        QVERIFY(!rig.isShown(QStringLiteral("login-password-error")));
        // Signing in has no second password field, so the switch must hide it along with its
        // message.
        QVERIFY(!rig.isShown(kConfirmationField));
    }

    void enterSignsInButNeverRegisters() {
        ScreenRig rig;
        QVERIFY(showLogin(rig));
        QVERIFY(rig.click(QStringLiteral("auth-mode-register")));
        QVERIFY(rig.type(kEmailField, QStringLiteral("new@example.com")));
        QVERIFY(rig.type(kPasswordField, QStringLiteral("long-enough-1")));
        // The key goes to the field that was typed in last, here the password, which is the field
        // where Enter submits in the other mode.
        rig.key(Qt::Key_Return);
        QCOMPARE(registerRequests(rig), 0);
        QVERIFY(!rig.isShown(QStringLiteral("login-email-error")));

        QVERIFY(rig.click(QStringLiteral("auth-mode-login")));
        // The address typed for registration is still in the field after the switch, so it is
        // replaced and not typed after.
        QVERIFY(rig.replaceText(kEmailField, kPaidEmail));
        QVERIFY(rig.replaceText(kPasswordField, kPassword));
        rig.key(Qt::Key_Return);
        QVERIFY(rig.waitShown(QStringLiteral("home-0")));
        // Exactly one: neither the first Enter nor the change of mode may have started a sign-in
        // as well.
        QCOMPARE(signInRequests(rig), 1);
        // The sign-in came after the first Enter: a registration that Enter
        // had started would have reached the service before it.
        QCOMPARE(registerRequests(rig), 0);
    }

    void enterInTheEmailFieldMovesToThePassword() {
        ScreenRig rig;
        QVERIFY(showLogin(rig));
        QVERIFY(rig.type(kEmailField, kPaidEmail));
        rig.key(Qt::Key_Return);
        // The focus may move a turn after the key press, so it is awaited and not compared at
        // once.
        QVERIFY(waitFor([&] { return rig.find(kPasswordField)->hasActiveFocus(); }));
        // The password is still empty here, and Enter in the e-mail field must only move on, not
        // submit.
        QCOMPARE(signInRequests(rig), 0);
    }

    void oneToggleShowsBothPasswordFields() {
        ScreenRig rig;
        QVERIFY(showLogin(rig));
        QVERIFY(rig.click(QStringLiteral("auth-mode-register")));
        // Reads the live property at each call, so the same key can be compared before and after a
        // click.
        const auto echo = [&](const QString& key) { return rig.property(key, "echoMode").toInt(); };
        // These are the numeric values of the QML TextInput echo modes Normal and Password; the
        // property arrives as a plain int.
        constexpr int kNormal = 0;
        constexpr int kPasswordEcho = 2;
        QCOMPARE(echo(kPasswordField), kPasswordEcho);
        QCOMPARE(echo(kConfirmationField), kPasswordEcho);
        QCOMPARE(rig.property(QStringLiteral("password-visibility"), "toolTipText").toString(),
                 QStringLiteral("Показать пароль"));
        // One click on the button must change both fields, and its tooltip must turn to name the
        // opposite action.
        QVERIFY(rig.click(QStringLiteral("password-visibility")));
        QCOMPARE(echo(kPasswordField), kNormal);
        QCOMPARE(echo(kConfirmationField), kNormal);
        QCOMPARE(rig.property(QStringLiteral("password-visibility"), "toolTipText").toString(),
                 QStringLiteral("Скрыть пароль"));
        QVERIFY(rig.click(QStringLiteral("password-visibility")));
        // The second click has to lead back to hidden text, so the button is a real toggle and not
        // a one-way switch.
        QCOMPARE(echo(kConfirmationField), kPasswordEcho);
    }

    void aWrongPasswordIsShownAndTheFieldsKeepTheirText() {
        ScreenRig rig;
        QVERIFY(showLogin(rig));
        QVERIFY(rig.type(kEmailField, kPaidEmail));
        QVERIFY(rig.type(kPasswordField, QStringLiteral("not-the-password")));
        QVERIFY(rig.click(QStringLiteral("login-submit")));
        QVERIFY(rig.waitShown(QStringLiteral("auth-error")));
        // The wording of the refusal is left open and only an empty message fails, so a change of
        // text does not break the test.
        QVERIFY(!rig.text(QStringLiteral("auth-error")).isEmpty());
        QCOMPARE(rig.text(kEmailField), kPaidEmail);
        QCOMPARE(rig.text(kPasswordField), QStringLiteral("not-the-password"));
        // The button must be usable again once the refusal is shown, so that the user can correct
        // the password and retry.
        QVERIFY(rig.isEnabled(QStringLiteral("login-submit")));
    }

    void legalLinksOpenTheServicePages() {
        ScreenRig rig;
        QVERIFY(showLogin(rig));
        QVERIFY(rig.click(QStringLiteral("auth-mode-register")));
        QVERIFY(rig.click(QStringLiteral("register-privacy-consent-link")));
        // The link is opened some time after the click, and back() on an empty container is
        // undefined, so the first entry is awaited.
        QVERIFY(waitFor([&] { return !rig.root.launcher.opened.empty(); }));
        // The expected address is built from the origin of the rig's own service, as that differs
        // from one service to another.
        QCOMPARE(QString::fromStdString(rig.root.launcher.opened.back()),
                 rig.root.service.service->origin() + QStringLiteral("/privacy"));
    }

    // Register, confirm through the link from the mail (handed over while
    // the program runs), then sign in with the new account.
    void registerVerifyByLinkThenSignIn() {
        ScreenRig rig;
        QVERIFY(showLogin(rig));
        const QString email = QStringLiteral("new-user@example.com");
        const QString password = QStringLiteral("a-good-password");
        QVERIFY(rig.click(QStringLiteral("auth-mode-register")));
        QVERIFY(rig.type(kEmailField, QStringLiteral("  New-User@Example.com ")));
        QVERIFY(rig.type(kPasswordField, password));
        QVERIFY(rig.type(kConfirmationField, password));
        for (const char* key : {"register-offer-consent", "register-privacy-consent", "register-legal-consent"}) {
            QVERIFY(rig.click(QString::fromLatin1(key)));
            // Each consent's link in the primary colour.
            QCOMPARE(rig.property(QString::fromLatin1(key) + QStringLiteral("-link"), "color").value<QColor>(),
                     QColor(0xFF3861EC));
        }
        QVERIFY(rig.click(QStringLiteral("register-submit")));
        QVERIFY(rig.waitShown(QStringLiteral("verification-state")));
        // Looks for the normalized address inside the sentence, so the text around it may change
        // freely.
        QVERIFY(rig.text(QStringLiteral("verification-text")).contains(email));
        // The password fields were cleared once the letter went out.
        QCOMPARE(rig.text(kPasswordField), QString());
        QCOMPARE(rig.text(kConfirmationField), QString());

        // The resend is asked for while the verification is pending, and the link is fetched from
        // the service only after the resend has succeeded.
        QVERIFY(rig.click(QStringLiteral("verification-resend")));
        QVERIFY(rig.waitShown(QStringLiteral("verification-resend-success")));

        // The user opens the link from the mail; the service sends the
        // browser on to the program's own scheme.
        const auto link = rig.root.service.service->adminJson(
            "GET", "/__admin/verification-link?email=" + email.toStdString());
        const std::string address = link.at("link").get<std::string>();
        // The client wants only the path, so the scheme and host in front of "/api/" are cut off.
        // If the link had no such part, find would give npos and substr would throw.
        const auto path = address.substr(address.find("/api/"));
        const auto answer = rig.root.service.service->client()->Get(path);
        // The result is empty when no response came, so it is checked before the status is read
        // through it.
        QVERIFY(answer);
        QCOMPARE(answer->status, 302);
        // The redirect is not followed as a web request: its target is handed to the running
        // program, as the system would do on opening such a link.
        QVERIFY(rig.root.links.deliver(answer->get_header_value("Location")));

        QVERIFY(rig.waitShown(QStringLiteral("email-verified-notice")));
        // The notice must take the place of the waiting state, so the form is free again for the
        // first sign-in.
        QVERIFY(!rig.isShown(QStringLiteral("verification-state")));
        QVERIFY(rig.click(QStringLiteral("email-verified-notice-dismiss")));
        QVERIFY(rig.waitGone(QStringLiteral("email-verified-notice")));

        // The address is replaced because the field may still hold the old one, while the password
        // can simply be typed, as it was checked to be empty above.
        QVERIFY(rig.replaceText(kEmailField, email));
        QVERIFY(rig.type(kPasswordField, password));
        QVERIFY(rig.click(QStringLiteral("login-submit")));
        // A new account may still claim its trial: onboarding comes first.
        QVERIFY(rig.waitShown(QStringLiteral("onboarding-screen")));
        // The account now signed in is the one registered above, under its lower-case address.
        QCOMPARE(rig.session().user()->email(), email);
    }

    void backToSignInKeepsTheAddress() {
        ScreenRig rig;
        QVERIFY(showLogin(rig));
        QVERIFY(rig.click(QStringLiteral("auth-mode-register")));
        QVERIFY(rig.type(kEmailField, QStringLiteral("someone@example.com")));
        QVERIFY(rig.type(kPasswordField, QStringLiteral("a-good-password")));
        QVERIFY(rig.type(kConfirmationField, QStringLiteral("a-good-password")));
        for (const char* key : {"register-offer-consent", "register-privacy-consent", "register-legal-consent"}) {
            QVERIFY(rig.click(QString::fromLatin1(key)));
        }
        QVERIFY(rig.click(QStringLiteral("register-submit")));
        // Waiting for this button also proves that the registration was answered, as it belongs to
        // the verification state.
        QVERIFY(rig.waitShown(QStringLiteral("verification-login")));
        QVERIFY(rig.click(QStringLiteral("verification-login")));
        QVERIFY(rig.waitShown(QStringLiteral("login-submit")));
        QCOMPARE(rig.text(kEmailField), QStringLiteral("someone@example.com"));
        // Going back must also clear the pending address in the session, not just change what is
        // shown; the address survives only as text in the field.
        QVERIFY(!rig.session().pendingVerificationEmail());
    }
};

// The include below brings in the generated meta-object code, needed here because the test class
// is declared in a .cpp file and not in a header.
QTEST_MAIN(LoginScreenTest)
#include "login_screen_test.moc"
