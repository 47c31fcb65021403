// The frame and the home screen, drawn offscreen over the real controllers
// against the demo service: the top-level choice, the initial destination,
// the layout switch, the page insets, the subscriptions request and the
// update card.
#include "support/screen_rig.h"

#include "home_screen.h"

#include <QTest>

using namespace quorix::testing;

namespace {

// Signs in the paid account and waits for the home screen.
bool showHome(ScreenRig& rig, int width = 1100) {
    // QVERIFY ends its function with a bare return, which a function returning bool can't hold, so
    // each step hands back false and the caller wraps the whole call in QVERIFY.
    rig.show(width, 760);
    if (!rig.initialize()) return false;
    if (!rig.waitShown(QStringLiteral("login-screen"))) return false;
    if (!rig.root.session->signIn()) return false;
    // The number in the key is the initial index. None has been set in this rig, so the home comes
    // up as home-0, and a test that sets its own index has to wait for its own key.
    return rig.waitShown(QStringLiteral("home-0"));
}

}  // namespace

// Each test builds its own ScreenRig, with its own service and session, so nothing passes from one
// test or row to the next. A slot with a _data twin runs once per row, and QFETCH must name the
// column and its type exactly as the twin declares them.
class HomeScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the first test, so the types are registered by the time a rig
    // loads a screen.
    void initTestCase() { registerScreenTypes(); }

    // One row beyond each end and one inside the range: 7 must land on the last destination, -1 on
    // the first, and 2 must stay as it is.
    void initialIndexIsClampedAndNamesTheHome_data() {
        QTest::addColumn<int>("initialIndex");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("title");
        QTest::newRow("7 opens the cabinet") << 7 << "cabinet-page" << "Кабинет";
        QTest::newRow("-1 opens the dashboard") << -1 << "home-dashboard" << "Quorix Vezuzi Vizidu";
        QTest::newRow("2 opens the devices") << 2 << "devices-page" << "Устройства";
    }
    void initialIndexIsClampedAndNamesTheHome() {
        QFETCH(int, initialIndex);
        QFETCH(QString, page);
        QFETCH(QString, title);
        ScreenRig rig;
        QVERIFY(showHome(rig));
        // The key carries the number as it was set and the page the clamped one: 7 gives home-7
        // showing cabinet-page. The index changes while home-0 is up, so the test also covers
        // replacing a live home.
        rig.root.app->setInitialHomeIndex(initialIndex);
        // A new initial destination makes a fresh home under a new key.
        QVERIFY(rig.waitShown(QStringLiteral("home-%1").arg(initialIndex)));
        QVERIFY(!rig.isShown(QStringLiteral("home-0")));
        QVERIFY(rig.waitShown(page));
        QCOMPARE(rig.text(QStringLiteral("home-title")), title);
    }

    // 760 and 759 are the two sides of the switch, so a comparison off by one fails one of them.
    // 1100 and 400 lie well inside each layout.
    void theRailFromSevenHundredSixtyPixels_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("rail");
        QTest::newRow("760") << 760 << true;
        QTest::newRow("759") << 759 << false;
        QTest::newRow("1100") << 1100 << true;
        QTest::newRow("400") << 400 << false;
    }
    void theRailFromSevenHundredSixtyPixels() {
        QFETCH(int, width);
        QFETCH(bool, rail);
        ScreenRig rig;
        QVERIFY(showHome(rig, width));
        // The content may take its new width only after show() has returned. Without this wait the
        // next two lines could look at the layout of another width.
        QVERIFY(waitFor([&] { return rig.view->contentItem()->width() == width; }));
        // isShown looks at once, without waiting, and the pair demands exactly one of the two
        // navigations.
        QCOMPARE(rig.isShown(QStringLiteral("desktop-navigation")), rail);
        QCOMPARE(rig.isShown(QStringLiteral("mobile-navigation")), !rail);
        // Either way the destinations carry their keys and switch the page.
        QVERIFY(rig.click(QStringLiteral("nav-payments")));
        QVERIFY(rig.waitShown(QStringLiteral("payments-page")));
        QCOMPARE(rig.text(QStringLiteral("home-title")), QStringLiteral("Платежи"));
        // The e-mail under the title belongs to the dashboard only.
        QVERIFY(!rig.isShown(QStringLiteral("home-user-email")));
        // Going back to the dashboard shows that the e-mail was hidden by the payments page and
        // not lost with it.
        QVERIFY(rig.click(QStringLiteral("nav-home")));
        QVERIFY(rig.waitShown(QStringLiteral("home-user-email")));
        QCOMPARE(rig.text(QStringLiteral("home-user-email")), kPaidEmail);
    }

    // The expected inset is half of what exceeds 960, but at least 12. For 1200 that is (1200 -
    // 960) / 2 = 120, for 1000 it is 20, for 984 both rules give 12, and for 900 the half is
    // negative, so 12 holds.
    void pagesAreCentredAndAtMostNineHundredSixtyWide_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("inset");
        QTest::newRow("1200") << 1200 << 120.0;
        QTest::newRow("900") << 900 << 12.0;
        QTest::newRow("984") << 984 << 12.0;
        QTest::newRow("1000") << 1000 << 20.0;
    }
    void pagesAreCentredAndAtMostNineHundredSixtyWide() {
        QFETCH(int, width);
        QFETCH(double, inset);
        ScreenRig rig;
        // No sign-in is needed: the list is created by itself, with the row's width written into
        // its QML source, so no page or navigation takes part in the result.
        rig.show();
        auto list = rig.create("import QtQuick\nimport Quorix.App\nResponsiveListView { width: " +
                               QByteArray::number(width) + "; height: 400 }");
        QVERIFY(list);
        QCOMPARE(list->property("sideInset").toDouble(), inset);
    }

    void theCabinetShowsItsCardsInOrderAndTheAccount() {
        ScreenRig rig;
        QVERIFY(showHome(rig));
        QVERIFY(rig.click(QStringLiteral("nav-cabinet")));
        QVERIFY(rig.waitShown(QStringLiteral("cabinet-page")));
        QCOMPARE(rig.text(QStringLiteral("account-card-text")), kPaidEmail);
        // Starts below zero so that a first card at y = 0 still passes the strict comparison.
        double previous = -1;
        // The keys stand in the expected order from top to bottom. Each y must exceed the one
        // before it, so two cards at the same height fail as well as two swapped ones, and
        // QVERIFY2 reports the key at fault.
        for (const char* key : {"account-card", "profiles-summary-card", "app-update-card", "vpn-settings-card",
                                "sessions-card", "external-client-card"}) {
            QQuickItem* card = rig.find(QString::fromLatin1(key));
            QVERIFY2(card && card->isVisible(), key);
            QVERIFY2(card->y() > previous, key);
            previous = card->y();
        }
        // The settings card opens its page over the home; back returns.
        QVERIFY(rig.click(QStringLiteral("vpn-settings-card")));
        QVERIFY(rig.waitShown(QStringLiteral("vpn-settings-list")));
        QVERIFY(rig.click(QStringLiteral("page-back")));
        QVERIFY(rig.waitGone(QStringLiteral("vpn-settings-list")));
        QVERIFY(rig.waitShown(QStringLiteral("cabinet-page")));
    }

    void signingOutReturnsToTheSignInScreen() {
        ScreenRig rig;
        QVERIFY(showHome(rig));
        QVERIFY(rig.click(QStringLiteral("home-logout")));
        QVERIFY(rig.waitShown(QStringLiteral("login-screen")));
        QVERIFY(!rig.isShown(QStringLiteral("home-0")));
        // The login screen alone would not prove the sign-out, so the session itself must hold no
        // user any more.
        QVERIFY(!rig.session().user());
    }

    // A failed device creation for want of access asks for the
    // subscriptions page; shown already, nothing is scheduled.
    void theSubscriptionsRequest_data() {
        // flagAfter tells whether the request is still pending once the screen has had its turn:
        // from the dashboard the home takes it and clears the flag, on the subscriptions page the
        // flag stays set.
        QTest::addColumn<int>("shownIndex");
        QTest::addColumn<bool>("flagAfter");
        QTest::addColumn<QString>("pageAfter");
        QTest::newRow("from the dashboard") << 0 << false << "subscriptions-page";
        QTest::newRow("already on subscriptions") << 1 << true << "subscriptions-page";
    }
    void theSubscriptionsRequest() {
        QFETCH(int, shownIndex);
        QFETCH(bool, flagAfter);
        QFETCH(QString, pageAfter);
        ScreenRig rig;
        rig.show();
        QVERIFY(rig.initialize());
        // The fresh account has no access, so it cannot create a device.
        QVERIFY(rig.root.session->signIn(kFreshEmail));
        // Set before onboarding is completed, so the first home is already made with this index.
        // showHome does not fit here, as it signs in the paid account and waits for home-0.
        rig.root.app->setInitialHomeIndex(shownIndex);
        rig.session().completeOnboarding();
        QVERIFY(rig.waitShown(QStringLiteral("home-%1").arg(shownIndex)));
        QVERIFY(!awaitTask(rig.session().createDevice(QStringLiteral("Ноутбук"), QStringLiteral("windows"))));
        // Only the row that expects the flag to stay can demand it here. From the dashboard the
        // home may have taken the request already, so for that row the check passes either way.
        QVERIFY(rig.session().subscriptionsRequested() || !flagAfter);
        if (!flagAfter) {
            QVERIFY(waitFor([&] { return !rig.session().subscriptionsRequested() && rig.isShown(pageAfter); }));
        }
        // A request to the service, sent now and answered, as the marker:
        // the screen acts on a subscriptions request on its next turn, long
        // before this reply is in.
        QCOMPARE(awaitTask(rig.session().api().getMe()).email(), kFreshEmail);
        QCOMPARE(rig.session().subscriptionsRequested(), flagAfter);
        QVERIFY(rig.isShown(pageAfter));
        if (!flagAfter) return;
        // Still pending when the user goes elsewhere: the home acts on it then.
        QVERIFY(rig.click(QStringLiteral("nav-home")));
        // The click leaves the subscriptions page, the home then finds the pending request, clears
        // it and comes back to that page. Both conditions are awaited together because the page
        // may be seen before the flag is cleared.
        QVERIFY(waitFor([&] { return !rig.session().subscriptionsRequested() && rig.isShown(pageAfter); }));
    }

    // A pushed screen belongs to the home, not to the page that opened it:
    // a change of destination behind it leaves it working, and going back
    // shows the new destination.
    void aPushedScreenOutlivesADestinationChange_data() {
        // The opener is a method of the home called by name, and invokeMethod wants a plain char
        // pointer, hence a QByteArray column. It is built explicitly because Qt Test stores a bare
        // literal as a QString.
        QTest::addColumn<QByteArray>("opener");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("escape");
        QTest::newRow("devices") << QByteArray("openDevices") << "devices-list" << false;
        QTest::newRow("profiles") << QByteArray("openProfiles") << "profiles-list" << true;
        QTest::newRow("server selection") << QByteArray("openServerSelection") << "server-selection-list" << false;
    }
    void aPushedScreenOutlivesADestinationChange() {
        QFETCH(QByteArray, opener);
        QFETCH(QString, shown);
        QFETCH(bool, escape);
        ScreenRig rig;
        QVERIFY(showHome(rig));
        QQuickItem* home = rig.find(QStringLiteral("home-0"));
        // invokeMethod returns false when no method has this name, so a renamed opener fails here
        // and not in the wait below.
        QVERIFY(QMetaObject::invokeMethod(home, opener.constData()));
        QVERIFY(rig.waitShown(shown));
        // A QML function with untyped parameters takes them as QVariant, and the argument must be
        // passed as one for the call to match. Index 3 is the payments page, which the end of the
        // test expects.
        QVERIFY(QMetaObject::invokeMethod(home, "selectDestination", Q_ARG(QVariant, 3)));
        QCOMPARE(home->property("selectedIndex").toInt(), 3);
        QVERIFY(rig.isShown(shown));
        // The rows share out the two ways back, the Escape key and the button on the page, which
        // must lead to the same result.
        if (escape) {
            rig.key(Qt::Key_Escape);
        } else {
            QVERIFY(rig.click(QStringLiteral("page-back")));
        }
        QVERIFY(rig.waitGone(shown));
        QVERIFY(rig.waitShown(QStringLiteral("payments-page")));
        QCOMPARE(rig.text(QStringLiteral("home-title")), QStringLiteral("Платежи"));
    }

    // The installed build is 5 in each row and the offered one 12. A minimum of 5 is met, so the
    // update is optional; a minimum of 6 is above 5 and makes it mandatory. A minimum of -1 means
    // that no release is published.
    void theUpdateCardTexts_data() {
        QTest::addColumn<QString>("installedVersion");
        QTest::addColumn<int>("minimumBuild");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("install");
        QTest::newRow("no version, nothing offered") << "" << -1 << "Установлена версия —." << "";
        QTest::newRow("minimum equals installed") << "1.0.0" << 5 << "Доступна версия 1.2.0 (12)." << "Обновить";
        QTest::newRow("minimum above installed")
            << "1.0.0" << 6 << "Доступна версия 1.2.0 (12)." << "Установить обязательное обновление";
    }
    void theUpdateCardTexts() {
        QFETCH(QString, installedVersion);
        QFETCH(int, minimumBuild);
        QFETCH(QString, status);
        QFETCH(QString, install);
        ScreenRig rig;
        // The hook is in place before mount(). Both lambdas copy the version, so the inner one
        // does not depend on the life of the outer.
        rig.root.configure = [installedVersion](QuorixAppOptions& options) {
            options.appUpdate.installedVersion = [installedVersion] { return InstalledAppVersion{installedVersion, 5}; };
        };
        rig.root.mount();
        if (minimumBuild >= 0) {
            rig.root.service.service->adminJson("POST", "/__admin/release",
                                                {{"platform", "linux"}, {"version", "1.2.0"}, {"build", 12},
                                                 {"minimum_build", minimumBuild}, {"release_notes", "  Быстрее.  "}});
        }
        QVERIFY(showHome(rig));
        QVERIFY(rig.click(QStringLiteral("nav-cabinet")));
        QVERIFY(rig.waitShown(QStringLiteral("app-update-card")));
        // Awaiting the check settles the card before its texts are read. Without a release no
        // check is asked for here, and an empty installed version shows as a dash.
        if (minimumBuild >= 0) QVERIFY(awaitTask(rig.root.app->appUpdate()->check()));
        QCOMPARE(rig.text(QStringLiteral("app-update-status")), status);
        QCOMPARE(rig.isShown(QStringLiteral("app-update-install")), !install.isEmpty());
        if (!install.isEmpty()) {
            QCOMPARE(rig.text(QStringLiteral("app-update-install")), install);
            // The notes were published with two spaces on either side and must appear trimmed.
            QCOMPARE(rig.text(QStringLiteral("app-update-notes")), QStringLiteral("Быстрее."));
        }
        QVERIFY(rig.isEnabled(QStringLiteral("app-update-check")));
    }
};

// The class is declared in a .cpp file, so its generated meta-object code has to be included below
// for the Q_OBJECT members to be defined.
QTEST_MAIN(HomeScreenTest)
#include "home_screen_test.moc"
