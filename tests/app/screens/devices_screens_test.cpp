// The home devices card, the devices screen with its dialogs and the
// profiles screen, drawn offscreen over the real controllers against the
// demo service. Device and profile lists of particular shapes come from the
// service's JSON answer faults.
#include "support/screen_rig.h"

#include <QTest>

using namespace quorix::testing;
using nlohmann::json;

namespace {

// Serves as the list's address and as the prefix of a device's own ones, such as
// "/d-pending/platform" or "/<id>/subscription-qr", for faults and for request counts.
const QString kDevicesPath = QStringLiteral("/api/v1/me/vpn-devices");

// A usable device with a link, a usable one without, one still being set
// up (with a platform that is no picker value), and more active devices
// than the access allows.
const json kShapedDevices = {
    {"items",
     {{{"id", "d-ready"}, {"label", "Ноутбук"}, {"platform", "windows"}, {"state", "active"}, {"usable", true},
       {"subscription_url", "https://localhost/sub/ready"},
       {"nodes", {{{"name", "de-1"}}, {{"name", "Germany #2"}}, {{"name", "nl-1"}}}}},
      {{"id", "d-nolink"}, {"label", "Роутер"}, {"platform", "router"}, {"state", "active"}, {"usable", true}},
      {{"id", "d-pending"}, {"label", "Телефон"}, {"platform", "Android"}, {"state", "pending"}, {"usable", false},
       {"subscription_url", "https://localhost/sub/pending"}}}},
    {"active_count", 5},
    {"paid_vizidu", {{"device_limit", 3}}}};

// Everything but the link is in order, usable and active, so a refused hand-off can be put down to
// the link alone.
json oneDeviceWithLink(const std::string& link) {
    // The number of braces matters: nlohmann reads a list of pairs that begin with strings as an
    // object, and the further pair around it makes "items" an array that holds this one object.
    return {{"items",
             {{{"id", "d-link"}, {"label", "Ноутбук"}, {"platform", "linux"}, {"state", "active"}, {"usable", true},
               {"subscription_url", link}}}},
            {"active_count", 1}};
}

// Reads the count kept by the demo service, not one kept by the app. A test either expects 0 for
// an address or takes the number before a step and compares it afterwards.
int requests(ScreenRig& rig, const QString& path) {
    return rig.root.service.service->requestCount(path.toStdString());
}

// The helpers return bool because QVERIFY leaves with a bare return, which does not fit a function
// with a result. Callers wrap them in QVERIFY, so a step that fails ends the test there. The
// device list is loaded on the way, so a fault meant for that first answer has to be set before
// this call.
bool signInToHome(ScreenRig& rig) {
    rig.show();
    if (!rig.initialize()) return false;
    if (!rig.waitShown(QStringLiteral("login-screen"))) return false;
    if (!rig.root.session->signIn()) return false;
    return rig.waitShown(QStringLiteral("home-0"));
}

// Signs in the paid account and opens the devices screen from the home card.
bool openDevicesScreen(ScreenRig& rig) {
    if (!signInToHome(rig)) return false;
    if (!rig.click(QStringLiteral("nav-devices"))) return false;
    // The card belongs to the devices tab, so it can be aimed at only after the tab has come up.
    if (!rig.waitShown(QStringLiteral("devices-summary-card"))) return false;
    if (!rig.click(QStringLiteral("devices-summary-card"))) return false;
    return rig.waitShown(QStringLiteral("devices-list"));
}

// Pushes the profiles screen over the home, as the profiles cards do.
bool openProfilesScreen(ScreenRig& rig) {
    if (!signInToHome(rig)) return false;
    QQuickItem* home = rig.find(QStringLiteral("home-0"));
    // The method is called by name through the meta-object; invokeMethod returns false when home
    // has no such method, and the helper then fails without waiting for the list. home is there to
    // be found because signInToHome has waited for it.
    return QMetaObject::invokeMethod(home, "openProfiles") && rig.waitShown(QStringLiteral("profiles-list"));
}

// For controls of cards the list has just made: a frame is drawn first, so
// that the layouts have placed them before the click aims at them.
bool pointAndClick(ScreenRig& rig, const QString& name) {
    rig.view->grabWindow();
    return rig.click(name);
}

// The item's name is put together from action and device: "change-platform" and "d-pending" give
// "change-platform-d-pending". The menu opens after the click on the actions button, so its item
// is waited for before it is clicked.
bool openDeviceMenuItem(ScreenRig& rig, const QString& deviceId, const QString& item) {
    if (!pointAndClick(rig, QStringLiteral("device-actions-") + deviceId)) return false;
    const QString name = item + QLatin1Char('-') + deviceId;
    return rig.waitShown(name) && rig.click(name);
}

// Walks up the chain of visual parents, beginning with the item itself. A null item or a null
// ancestor gives false, so a card that was not found fails the check instead of crashing it.
bool isInside(QQuickItem* item, QQuickItem* ancestor) {
    for (QQuickItem* parent = item; parent; parent = parent->parentItem()) {
        if (parent == ancestor) return true;
    }
    return false;
}

}  // namespace

// Runs the devices and profiles screens through whole user journeys. Each test builds its own
// ScreenRig, with its own service, session and launcher, so faults, counts and added devices do
// not reach the next test. The usual path is to set a fault, open a screen through the helpers,
// act by object name, wait for the visible result and then look at what the service or the
// launcher received. Slots ending in _data supply the rows for the test of the same name.
class DevicesScreensTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the first test, so the types are registered before any rig
    // loads a screen.
    void initTestCase() { registerScreenTypes(); }

    void theHomeCardListsTheDevices() {
        ScreenRig rig;
        QVERIFY(signInToHome(rig));
        QVERIFY(rig.click(QStringLiteral("nav-devices")));
        QVERIFY(rig.waitShown(QStringLiteral("devices-summary-card")));
        const auto devices = rig.session().devices();
        QCOMPARE(devices.size(), 3);
        // The rows are checked against the session's own list, so the test does not depend on the
        // ids or labels of the demo account, just on there being three devices.
        for (const VpnDeviceSummary& device : devices) {
            QVERIFY2(rig.isShown(QStringLiteral("device-") + device.id()), qPrintable(device.label()));
            QCOMPARE(rig.text(QStringLiteral("device-label-") + device.id()), device.label());
        }
        // The empty text and the hint are alternatives: a card with devices shows the hint and no
        // empty text, a card without them the reverse.
        QVERIFY(!rig.isShown(QStringLiteral("devices-summary-empty")));
        QCOMPARE(rig.text(QStringLiteral("devices-summary-hint")),
                 QStringLiteral("Нажмите, чтобы добавить устройство или управлять доступом."));
        // Tapping the card opens the screen; back returns to the card.
        QVERIFY(rig.click(QStringLiteral("devices-summary-card")));
        QVERIFY(rig.waitShown(QStringLiteral("devices-list")));
        QVERIFY(rig.click(QStringLiteral("page-back")));
        QVERIFY(rig.waitGone(QStringLiteral("devices-list")));
        QVERIFY(rig.isShown(QStringLiteral("devices-summary-card")));
    }

    void actionsFollowReadinessAndTheCapacityLine() {
        ScreenRig rig;
        rig.root.service.fault("GET", kDevicesPath.toStdString(), {{"kind", "json"}, {"body", kShapedDevices}});
        QVERIFY(openDevicesScreen(rig));
        // The 5 is the answer's active_count, not the number of cards: three devices are listed.
        // With a limit of 3 the difference would be -2, and the line shows 0.
        QCOMPARE(rig.text(QStringLiteral("devices-capacity-text")),
                 QStringLiteral("Использовано устройств: 5 из 3. Свободно: 0."));
        QVERIFY(!rig.isShown(QStringLiteral("devices-empty")));

        struct Expected {
            const char* id;
            bool karing;
            bool qr;
            bool notReady;
            const char* subtitle;
        };
        // The last row has a link and still gets neither button: a device that is not usable shows
        // the not-ready note in their place.
        for (const Expected& e : {Expected{"d-ready", true, true, false, "Windows · Активно"},
                                  Expected{"d-nolink", false, true, false, "Роутер · Активно"},
                                  Expected{"d-pending", false, false, true, "Android · Настраивается"}}) {
            const QString id = QString::fromLatin1(e.id);
            // Comes first in the loop, because the checks for absent buttons below would also pass
            // for a card that is not there at all.
            QVERIFY2(rig.isShown(QStringLiteral("managed-device-") + id), e.id);
            QCOMPARE(rig.isShown(QStringLiteral("open-karing-") + id), e.karing);
            QCOMPARE(rig.isShown(QStringLiteral("show-qr-") + id), e.qr);
            QCOMPARE(rig.isShown(QStringLiteral("managed-device-not-ready-") + id), e.notReady);
            QCOMPARE(rig.text(QStringLiteral("managed-device-subtitle-") + id), QString::fromUtf8(e.subtitle));
        }
        // "Android" is not the picker's "android": the dialog starts on "other".
        QVERIFY(openDeviceMenuItem(rig, QStringLiteral("d-pending"), QStringLiteral("change-platform")));
        QVERIFY(rig.waitShown(QStringLiteral("platform-change-dialog")));
        QCOMPARE(rig.property(QStringLiteral("platform-change-input"), "currentText").toString(),
                 QStringLiteral("Другая платформа"));
        // Escape closes it and changes nothing.
        rig.key(Qt::Key_Escape);
        QVERIFY(rig.waitGone(QStringLiteral("platform-change-dialog")));
        // The dialog stood on "other" while the device says "Android", so closing it must not
        // count as choosing. No request for this device's platform may have reached the service.
        QCOMPARE(requests(rig, kDevicesPath + QStringLiteral("/d-pending/platform")), 0);
        QVERIFY(rig.isShown(QStringLiteral("devices-list")));
    }

    void theEmptyListAndTheHomeCard() {
        ScreenRig rig;
        // Set before the sign-in, since the home card already shows this list. json::array() is
        // spelt out because empty braces would not give an array.
        rig.root.service.fault("GET", kDevicesPath.toStdString(),
                               {{"kind", "json"}, {"body", {{"items", json::array()}, {"active_count", 0}}}});
        QVERIFY(signInToHome(rig));
        QVERIFY(rig.click(QStringLiteral("nav-devices")));
        QVERIFY(rig.waitShown(QStringLiteral("devices-summary-empty")));
        QCOMPARE(rig.text(QStringLiteral("devices-summary-empty")), QStringLiteral("Активных устройств пока нет."));
        QVERIFY(!rig.isShown(QStringLiteral("devices-summary-hint")));
        QVERIFY(rig.click(QStringLiteral("devices-summary-card")));
        // The same empty answer is worded differently in the two places: the card just states it,
        // and the screen goes on to ask for the first device.
        QVERIFY(rig.waitShown(QStringLiteral("devices-empty")));
        QCOMPARE(rig.text(QStringLiteral("devices-empty-text")),
                 QStringLiteral("Активных устройств пока нет. Добавьте первое."));
        // Zero devices still have a capacity line. Without a paid section in the answer there is
        // no limit to name, so it is the plain count.
        QCOMPARE(rig.text(QStringLiteral("devices-capacity-text")), QStringLiteral("Активных устройств: 0."));
    }

    void aLinkThatIsNotHttpsIsRefused_data() {
        QTest::addColumn<QString>("link");
        QTest::newRow("http") << "http://localhost/sub/plain";
        QTest::newRow("another scheme") << "vless://uuid@localhost:443";
    }
    void aLinkThatIsNotHttpsIsRefused() {
        QFETCH(QString, link);
        ScreenRig rig;
        // With Karing installed, a missing app cannot be the reason that nothing opens.
        rig.root.launcher.karingInstalled = true;
        rig.root.service.fault("GET", kDevicesPath.toStdString(),
                               {{"kind", "json"}, {"body", oneDeviceWithLink(link.toStdString())}});
        QVERIFY(openDevicesScreen(rig));
        // The button is offered although the link is unfit: the offer asks just for a link that is
        // not blank, and the scheme is checked on the click.
        QVERIFY(rig.click(QStringLiteral("open-karing-d-link")));
        QVERIFY(rig.waitShown(QStringLiteral("snack-bar")));
        QCOMPARE(rig.text(QStringLiteral("snack-bar-text")),
                 QStringLiteral("Безопасная ссылка подключения недоступна."));
        // The snack bar is already up, so the action has come to its end and an empty list is not
        // merely an early look.
        QVERIFY(rig.root.launcher.opened.empty());
        // The link is checked before the app is looked for: a refused one does not even lead to a
        // probe for Karing.
        QVERIFY(rig.root.launcher.probed.empty());
    }

    void theKaringHandOff_data() {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("answer");  // the install dialog's button, when it is asked
        QTest::addColumn<QString>("opened");  // "import", "download" or ""
        QTest::newRow("installed") << true << "" << "import";
        QTest::newRow("missing, open the site") << false << "karing-open-site" << "download";
        // Closing the install dialog with "later" is the one row in which nothing may be opened.
        QTest::newRow("missing, later") << false << "karing-later" << "";
    }
    void theKaringHandOff() {
        QFETCH(bool, installed);
        QFETCH(QString, answer);
        QFETCH(QString, opened);
        ScreenRig rig;
        rig.root.launcher.karingInstalled = installed;
        QVERIFY(openDevicesScreen(rig));
        const VpnDeviceSummary device = rig.session().devices().first();
        // The link is dereferenced further down to build the expected address, so its absence has
        // to stop the test here.
        QVERIFY(device.externalClientUrl());
        QVERIFY(rig.click(QStringLiteral("open-karing-") + device.id()));
        // The launcher is asked about Karing in every row, and the answer comes after the click
        // has returned, hence the wait.
        QVERIFY(waitFor([&] { return !rig.root.launcher.probed.empty(); }));
        // A row without an answer expects no install dialog, as Karing is there and the link goes
        // straight to it.
        if (!answer.isEmpty()) {
            QVERIFY(rig.waitShown(QStringLiteral("karing-install-dialog")));
            QVERIFY(rig.click(answer));
            QVERIFY(rig.waitGone(QStringLiteral("karing-install-dialog")));
        }
        if (opened.isEmpty()) {
            // The probe has answered and the dialog is closed: nothing is left to open anything.
            QVERIFY(rig.root.launcher.opened.empty());
            return;
        }
        QVERIFY(waitFor([&] { return !rig.root.launcher.opened.empty(); }));
        // One click opens one address. The size is compared as std::size_t because QCOMPARE wants
        // both sides of the same type.
        QCOMPARE(rig.root.launcher.opened.size(), std::size_t(1));
        const QString uri = QString::fromStdString(rig.root.launcher.opened.front());
        if (opened == QLatin1String("import")) {
            // The expected address comes from the app's own builder and is compared fully encoded,
            // so the device's link has to reach the launcher as one intact parameter.
            QCOMPARE(uri, buildKaringImportUri(*device.externalClientUrl()).toString(QUrl::FullyEncoded));
        } else {
            QCOMPARE(uri, rig.root.app->externalNavigation()->karingDownloadUriText());
        }
        // A hand-off that worked needs no message; the snack bar is kept for the refusals.
        QVERIFY(!rig.isShown(QStringLiteral("snack-bar")));
    }

    void aBlankLabelKeepsTheAddDialogOpen() {
        ScreenRig rig;
        QVERIFY(openDevicesScreen(rig));
        // Taken after the screen has loaded, so the fetches that filled the list are not held
        // against the dialog.
        const int before = requests(rig, kDevicesPath);
        QVERIFY(rig.click(QStringLiteral("add-device")));
        QVERIFY(rig.waitShown(QStringLiteral("device-label-input")));
        QCOMPARE(rig.property(QStringLiteral("device-platform-input"), "currentValue").toString(),
                 QStringLiteral("android"));
        // Blanks are typed instead of leaving the field empty, so the label has to be trimmed
        // before it is judged. Both ways to confirm, the button and Return, must leave the dialog
        // open.
        QVERIFY(rig.type(QStringLiteral("device-label-input"), QStringLiteral("   ")));
        QVERIFY(rig.click(QStringLiteral("confirm-add-device")));
        rig.key(Qt::Key_Return);
        QVERIFY(rig.isShown(QStringLiteral("add-device-dialog")));
        // The label stops at 80 characters, and the counter says so.
        QVERIFY(rig.replaceText(QStringLiteral("device-label-input"), QString(85, QLatin1Char('x'))));
        QCOMPARE(rig.text(QStringLiteral("device-label-input")).size(), 80);
        QCOMPARE(rig.text(QStringLiteral("device-label-counter")), QStringLiteral("80 / 80"));
        QVERIFY(rig.click(QStringLiteral("cancel-add-device")));
        QVERIFY(rig.waitGone(QStringLiteral("add-device-dialog")));
        // An equal count covers the blank attempts and the cancelled long label together: none of
        // them sent anything to the list's address.
        QCOMPARE(requests(rig, kDevicesPath), before);
        // The page takes clicks again at once.
        const QString first = rig.session().devices().first().id();
        QVERIFY(rig.click(QStringLiteral("device-actions-") + first));
        // A limit of its own is given for the wait, so a page still blocked by the closed dialog
        // fails here.
        QVERIFY(rig.waitShown(QStringLiteral("change-platform-") + first, 3000));
    }

    void dismissingTheDeleteConfirmationSendsNothing_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Отмена") << false;
        QTest::newRow("Escape") << true;
    }
    void dismissingTheDeleteConfirmationSendsNothing() {
        QFETCH(bool, escape);
        ScreenRig rig;
        QVERIFY(openDevicesScreen(rig));
        const VpnDeviceSummary device = rig.session().devices().first();
        // The list's count is kept next to the device's own address, so that a dismissed dialog is
        // shown to cause neither a deletion nor a fresh fetch.
        const int listsBefore = requests(rig, kDevicesPath);
        QVERIFY(openDeviceMenuItem(rig, device.id(), QStringLiteral("delete-device")));
        QVERIFY(rig.waitShown(QStringLiteral("delete-device-dialog")));
        QCOMPARE(rig.text(QStringLiteral("delete-device-text")),
                 QStringLiteral("Устройство «%1» потеряет доступ. Это действие нельзя отменить.").arg(device.label()));
        if (escape) {
            rig.key(Qt::Key_Escape);
        } else {
            QVERIFY(rig.click(QStringLiteral("cancel-delete-device")));
        }
        QVERIFY(rig.waitGone(QStringLiteral("delete-device-dialog")));
        // The device's own address has had no request of any kind since the rig was built, so 0 is
        // exact and needs no earlier value.
        QCOMPARE(requests(rig, kDevicesPath + QLatin1Char('/') + device.id()), 0);
        QCOMPARE(requests(rig, kDevicesPath), listsBefore);
        QCOMPARE(rig.session().devices().size(), 3);
        QVERIFY(rig.isShown(QStringLiteral("managed-device-") + device.id()));
        // Dismissing is not a result, so nothing is reported.
        QVERIFY(!rig.isShown(QStringLiteral("snack-bar")));
    }

    // A device still being set up turns ready on the screen by itself: the
    // list is fetched again until nothing is pending, then no more.
    void aDeviceBeingSetUpIsFollowedUntilReady() {
        ScreenRig rig;
        // The first two answers hold the phone still being set up.
        rig.root.service.fault("GET", kDevicesPath.toStdString(),
                               {{"kind", "json"}, {"body", kShapedDevices}, {"count", 2}});
        QVERIFY(openDevicesScreen(rig));
        // The pending phone exists in the two shaped answers alone. Once they are used up, the
        // demo's real list comes and the card goes, without any action by the test. The long limit
        // leaves room for the pauses between the fetches.
        QVERIFY(waitFor([&] { return !rig.isShown(QStringLiteral("managed-device-d-pending")); }, 30000));
        // Two shaped answers and at least one real one make three. More are allowed, as the exact
        // moment of the fetches is not fixed.
        QVERIFY(requests(rig, kDevicesPath) >= 3);
        // The timer is looked up with findChild because it is a plain object and not a visible
        // item. It is found under home, not under the devices screen.
        auto* reload = rig.find(QStringLiteral("home-0"))->findChild<QObject*>(QStringLiteral("devices-setup-reload"));
        QVERIFY(reload);
        // With nothing pending the timer must have stopped, or the list would be fetched for as
        // long as the app is open.
        QVERIFY(!reload->property("running").toBool());
    }

    // An account without access cannot add a device: the screen says why,
    // stays usable, and the home turns to the subscriptions behind it.
    void addingWithoutAccessLeadsToTheSubscriptions() {
        ScreenRig rig;
        // Signs in by hand instead of through signInToHome, since this needs the account without
        // access, and that one has its onboarding to complete before home appears.
        rig.show();
        QVERIFY(rig.initialize());
        QVERIFY(rig.root.session->signIn(kFreshEmail));
        rig.session().completeOnboarding();
        QVERIFY(rig.waitShown(QStringLiteral("home-0")));
        QVERIFY(rig.click(QStringLiteral("nav-devices")));
        QVERIFY(rig.waitShown(QStringLiteral("devices-summary-card")));
        QVERIFY(rig.click(QStringLiteral("devices-summary-card")));
        QVERIFY(rig.waitShown(QStringLiteral("devices-list")));

        QVERIFY(pointAndClick(rig, QStringLiteral("add-device")));
        QVERIFY(rig.waitShown(QStringLiteral("device-label-input")));
        rig.type(QStringLiteral("device-label-input"), QStringLiteral("Ноутбук"));
        QVERIFY(rig.click(QStringLiteral("confirm-add-device")));
        // The dialog closes although the service refuses: it judges just the label, and the
        // refusal is reported on the screen beneath.
        QVERIFY(rig.waitGone(QStringLiteral("add-device-dialog")));

        QQuickItem* home = rig.find(QStringLiteral("home-0"));
        // Index 1 is the subscriptions tab. Home turns to it while the devices screen still covers
        // it, so the change is read from the property and not from what is visible.
        QVERIFY(waitFor([&] { return home->property("selectedIndex").toInt() == 1; }));
        // The session's request for the subscriptions has been taken up once the tab has turned;
        // left standing, it could turn home again later.
        QVERIFY(!rig.session().subscriptionsRequested());
        // The refusal stands on the screen the user is on.
        QVERIFY(rig.isShown(QStringLiteral("devices-list")));
        QVERIFY(rig.waitShown(QStringLiteral("devices-message")));
        const QString refusal = rig.text(QStringLiteral("devices-message-text"));
        QVERIFY(!refusal.isEmpty());
        // The wording is read from the screen and then looked for in the snack bar, so both must
        // say the same without the test fixing the service's text.
        QVERIFY(waitFor([&] { return rig.isShown(QStringLiteral("snack-bar")) && rig.text(QStringLiteral("snack-bar-text")) == refusal; }));
        QVERIFY(rig.session().devices().isEmpty());

        // Back leads to the subscriptions, where access is had.
        rig.key(Qt::Key_Escape);
        QVERIFY(rig.waitGone(QStringLiteral("devices-list")));
        QVERIFY(rig.waitShown(QStringLiteral("subscriptions-page")));
        QCOMPARE(rig.text(QStringLiteral("home-title")), QStringLiteral("Подписки"));
    }

    // Full at the start: the refusal is shown; then room is made, a tablet
    // added, its QR code shown, its platform changed, and it is deleted.
    void addShowQrChangePlatformAndDelete() {
        // The steps build on each other and keep their order: the refusal needs the full list of
        // three, deleting the phone makes room, and the QR code, the change of platform and the
        // last deletion all use the tablet added in between.
        ScreenRig rig;
        QVERIFY(openDevicesScreen(rig));
        const auto addDevice = [&rig](const QString& label) {
            if (!pointAndClick(rig, QStringLiteral("add-device"))) return false;
            if (!rig.waitShown(QStringLiteral("device-label-input"))) return false;
            rig.type(QStringLiteral("device-label-input"), label);
            // Two down from "android": "ipad".
            rig.find(QStringLiteral("device-platform-input"))->forceActiveFocus();
            rig.key(Qt::Key_Down);
            rig.key(Qt::Key_Down);
            // On with the list once the dialog has gone (it blocks the window while it fades).
            return rig.click(QStringLiteral("confirm-add-device")) && rig.waitGone(QStringLiteral("add-device-dialog"));
        };
        const QString limitReached = QStringLiteral("Достигнут лимит устройств для текущего тарифа.");
        // True means just that the dialog was filled in and has closed. Whether the device was
        // added is told by the message and the list, here a refusal.
        QVERIFY(addDevice(QStringLiteral("Планшет")));
        QVERIFY(rig.waitShown(QStringLiteral("devices-message")));
        QCOMPARE(rig.text(QStringLiteral("devices-message-text")), limitReached);
        QVERIFY(waitFor([&] { return rig.text(QStringLiteral("snack-bar-text")) == limitReached; }));

        // A copy, not a reference into the session: its id is still needed after the device has
        // left the list.
        const VpnDeviceSummary phone = rig.session().devices().last();
        QVERIFY(openDeviceMenuItem(rig, phone.id(), QStringLiteral("delete-device")));
        QVERIFY(pointAndClick(rig, QStringLiteral("confirm-delete-device")));
        QVERIFY(rig.waitGone(QStringLiteral("delete-device-dialog")));
        QVERIFY(rig.waitGone(QStringLiteral("managed-device-") + phone.id()));
        QVERIFY(waitFor([&] { return rig.text(QStringLiteral("snack-bar-text")) == QStringLiteral("Устройство удалено."); }));
        // The earlier refusal no longer applies, so the successful deletion also has to take its
        // message off the screen.
        QVERIFY(!rig.isShown(QStringLiteral("devices-message")));

        QVERIFY(addDevice(QStringLiteral("  Планшет  ")));
        // Three devices, less the phone, plus the tablet make three again. The new one stands
        // last, which is how it is picked up below.
        QVERIFY(waitFor([&] { return rig.session().devices().size() == 3; }));
        const VpnDeviceSummary tablet = rig.session().devices().last();
        // Sent with two spaces on either side and stored without them: the label is normalised
        // before it goes out.
        QCOMPARE(tablet.label(), QStringLiteral("Планшет"));
        // Confirms that both Down keys reached the picker: "android", "iphone", "ipad".
        QCOMPARE(tablet.platform(), QStringLiteral("ipad"));

        QVERIFY(waitFor([&] {
            return rig.text(QStringLiteral("snack-bar-text")) == QStringLiteral("Устройство добавлено и подготавливается.");
        }));
        // The QR button appears once the device is usable, so this waits out the preparation that
        // the snack bar has just announced.
        QVERIFY(rig.waitShown(QStringLiteral("show-qr-") + tablet.id()));

        QVERIFY(pointAndClick(rig, QStringLiteral("show-qr-") + tablet.id()));
        QVERIFY(rig.waitShown(QStringLiteral("device-qr-dialog")));
        // The progress dialog has to be gone before the click on "qr-done", as a dialog left above
        // the picture would take it.
        QVERIFY(rig.waitGone(QStringLiteral("qr-progress-dialog")));
        QVERIFY(rig.property(QStringLiteral("device-qr-image"), "valid").toBool());
        // The size on the page is fixed at 240 by 240, so a denser code gets smaller modules. The
        // lower bound keeps them large enough for a camera to tell apart.
        QVERIFY(rig.property(QStringLiteral("device-qr-image"), "modulePixels").toInt() >= 4);
        QCOMPARE(rig.property(QStringLiteral("device-qr-image"), "width").toDouble(), 240.0);
        QCOMPARE(rig.property(QStringLiteral("device-qr-image"), "height").toDouble(), 240.0);
        // Opening the dialog fetches the code once; drawing it does not ask again.
        QCOMPARE(requests(rig, kDevicesPath + QLatin1Char('/') + tablet.id() + QStringLiteral("/subscription-qr")), 1);
        QVERIFY(pointAndClick(rig, QStringLiteral("qr-done")));
        QVERIFY(rig.waitGone(QStringLiteral("device-qr-dialog")));

        // The picker starts on the device's platform; one down is "windows".
        QVERIFY(openDeviceMenuItem(rig, tablet.id(), QStringLiteral("change-platform")));
        QVERIFY(rig.waitShown(QStringLiteral("platform-change-input")));
        QCOMPARE(rig.property(QStringLiteral("platform-change-input"), "currentText").toString(), QStringLiteral("iPad"));
        rig.find(QStringLiteral("platform-change-input"))->forceActiveFocus();
        rig.key(Qt::Key_Down);
        QVERIFY(pointAndClick(rig, QStringLiteral("confirm-platform-change")));
        QVERIFY(rig.waitGone(QStringLiteral("platform-change-dialog")));
        // The subtitle is "platform · state". Just its beginning is compared, so the test does not
        // depend on the state the device is in at that moment.
        QVERIFY(waitFor([&] {
            return rig.text(QStringLiteral("managed-device-subtitle-") + tablet.id()).startsWith(QStringLiteral("Windows"));
        }));
        QVERIFY(waitFor([&] {
            return rig.text(QStringLiteral("snack-bar-text")) == QStringLiteral("Платформа устройства обновлена.");
        }));

        QVERIFY(openDeviceMenuItem(rig, tablet.id(), QStringLiteral("delete-device")));
        QVERIFY(rig.waitShown(QStringLiteral("confirm-delete-device")));
        QVERIFY(pointAndClick(rig, QStringLiteral("confirm-delete-device")));
        QVERIFY(rig.waitGone(QStringLiteral("managed-device-") + tablet.id()));
        // Back to the two devices left after the phone went: the tablet is gone and the others are
        // untouched.
        QCOMPARE(rig.session().devices().size(), 2);
    }

    // A failed QR request leaves its message at the top of the list and
    // shows no picture.
    void aFailedQrCodeShowsTheMessage() {
        ScreenRig rig;
        QVERIFY(openDevicesScreen(rig));
        const VpnDeviceSummary device = rig.session().devices().first();
        // Set after the list has loaded and for this one address, so the screen itself works and
        // nothing but the QR request fails.
        rig.root.service.fault("GET", (kDevicesPath + QLatin1Char('/') + device.id() + QStringLiteral("/subscription-qr")).toStdString(),
                               {{"kind", "status"}, {"status", 503}});
        QVERIFY(rig.click(QStringLiteral("show-qr-") + device.id()));
        QVERIFY(rig.waitShown(QStringLiteral("devices-message")));
        // A failure has to close the progress dialog too; left open, it would keep the user from
        // the message and the list.
        QVERIFY(rig.waitGone(QStringLiteral("qr-progress-dialog")));
        QVERIFY(!rig.isShown(QStringLiteral("device-qr-dialog")));
        // The text is not fixed here, since it depends on how the failure is put into words. It
        // must merely not be blank.
        QVERIFY(!rig.text(QStringLiteral("devices-message-text")).isEmpty());
    }

    void profilesAreGroupedByDeviceWithTheirReadiness() {
        ScreenRig rig;
        // The demo's "Телефон" is an android device; these profiles' own ids
        // match no device.
        const json profiles = {
            {"items",
             {{{"id", "p1"}, {"status", "active"}, {"usable", true}, {"device", {{"label", " Ноутбук"}}},
               {"node", {{"name", "de-1"}}}},
              {{"id", "p2"}, {"status", "expired"}, {"usable", false}, {"device", {{"label", "ноутбук "}}},
               {"node", {{"name", "nl-1"}}}},
              {{"id", "p3"}, {"status", "provisioning"}, {"usable", false},
               {"device", {{"id", "gone"}, {"label", "Телефон"}}}, {"node", {{"name", "VPN server"}}}}}}};
        rig.root.service.fault("GET", "/api/v1/me/vpn-profiles", {{"kind", "json"}, {"body", profiles}});
        QVERIFY(openProfilesScreen(rig));
        // Just p1 is usable. The expired p2 and the p3 still being provisioned are both counted as
        // needing attention, whatever the reason: 1 and 2.
        QCOMPARE(rig.text(QStringLiteral("profiles-readiness-text")),
                 QStringLiteral("1 подключение готово к подключению, 2 подключения требуют внимания."));

        // " Ноутбук" and "ноутбук " trim and lower-case to the same key, which is also part of the
        // item's name. The title keeps the first spelling, with its space.
        QQuickItem* byLabel = rig.find(QStringLiteral("profile-group-ноутбук"));
        QVERIFY(byLabel && byLabel->isVisible());
        QCOMPARE(byLabel->property("title").toString(), QStringLiteral(" Ноутбук"));
        QCOMPARE(rig.text(QStringLiteral("profile-group-platform-ноутбук")), QStringLiteral("Платформа не указана"));
        QVERIFY(isInside(rig.find(QStringLiteral("profile-p1")), byLabel));
        QVERIFY(isInside(rig.find(QStringLiteral("profile-p2")), byLabel));
        // These profiles carry no platform and no demo device has their label, so there is nowhere
        // to take one from.
        QCOMPARE(rig.text(QStringLiteral("profile-platform-p1")), QStringLiteral("Платформа: не указана"));
        QCOMPARE(rig.text(QStringLiteral("profile-status-p1")), QStringLiteral("Готово к подключению"));
        QCOMPARE(rig.text(QStringLiteral("profile-status-p2")), QStringLiteral("Срок действия истёк"));

        QQuickItem* byId = rig.find(QStringLiteral("profile-group-gone"));
        QVERIFY(byId && byId->isVisible());
        QVERIFY(isInside(rig.find(QStringLiteral("profile-p3")), byId));
        // The id "gone" stays the group's key, while the platform comes from the demo device that
        // shares the label. Matching by label fills in what is shown and does not move the profile
        // to that device's group.
        QCOMPARE(rig.text(QStringLiteral("profile-group-platform-gone")), QStringLiteral("Android"));
        QCOMPARE(rig.text(QStringLiteral("profile-platform-p3")), QStringLiteral("Платформа: Android"));
        // A node name that points to no country is shown as the general "Узел" and not as the
        // service sent it.
        QCOMPARE(rig.text(QStringLiteral("profile-server-p3")), QStringLiteral("Сервер: Узел"));
        QCOMPARE(rig.text(QStringLiteral("profile-status-p3")), QStringLiteral("Подготавливается"));
        // Groups keep the order of the answer: the one that p1 opens stands above the one of p3.
        QVERIFY(byLabel->y() < byId->y());
        QVERIFY(rig.isShown(QStringLiteral("external-client-notice")));
        QVERIFY(!rig.isShown(QStringLiteral("profiles-empty")));
    }

    void profilesFailureRetryAndEmptyList() {
        ScreenRig rig;
        QVERIFY(openProfilesScreen(rig));
        QVERIFY(rig.isShown(QStringLiteral("profiles-readiness")));
        // Just the next answer fails, and it is set after the first load, so the screen goes from
        // a good list to an error.
        rig.root.service.fault("GET", "/api/v1/me/vpn-profiles", {{"kind", "status"}, {"status", 503}, {"count", 1}});
        QVERIFY(rig.click(QStringLiteral("profiles-refresh")));
        QVERIFY(rig.waitShown(QStringLiteral("profiles-error")));
        QVERIFY(!rig.text(QStringLiteral("profiles-error-text")).isEmpty());
        // A failed load must not look like an account without profiles: the error takes the place
        // of the empty text.
        QVERIFY(!rig.isShown(QStringLiteral("profiles-empty")));

        // The retry gets a valid answer with no items, so it has to clear the error and arrive at
        // the empty state, which is the opposite case to the one above.
        rig.root.service.fault("GET", "/api/v1/me/vpn-profiles",
                               {{"kind", "json"}, {"body", {{"items", json::array()}}}});
        QVERIFY(rig.click(QStringLiteral("profiles-retry")));
        QVERIFY(rig.waitShown(QStringLiteral("profiles-empty")));
        QVERIFY(!rig.isShown(QStringLiteral("profiles-error")));
        QCOMPARE(rig.text(QStringLiteral("profiles-empty-text")), QStringLiteral("Профили доступа пока не найдены."));
        // The summary and the notice both speak about profiles, so an empty list shows neither,
        // not even a count of zero.
        QVERIFY(!rig.isShown(QStringLiteral("profiles-readiness")));
        QVERIFY(!rig.isShown(QStringLiteral("external-client-notice")));
    }

    // A rejected authorisation during a reload signs out; the screen leaves
    // and the frame shows the sign-in screen.
    void signingOutClosesTheProfilesScreen() {
        ScreenRig rig;
        QVERIFY(openProfilesScreen(rig));
        // The sessions end on the service's side while the app still believes itself signed in. It
        // learns of it through the next request, which the refresh below sends.
        rig.root.service.endAllSessions();
        QVERIFY(rig.click(QStringLiteral("profiles-refresh")));
        QVERIFY(rig.waitShown(QStringLiteral("login-screen")));
        // The profiles screen was pushed over home, so it has to be taken away as well; otherwise
        // it would stay above the sign-in screen.
        QVERIFY(!rig.isShown(QStringLiteral("profiles-list")));
    }
};

// Supplies main and runs the class's slots. The moc include after it is needed because a class
// with Q_OBJECT is defined in this source file and not in a header; without it the meta-object
// code would be missing at link time.
QTEST_MAIN(DevicesScreensTest)
#include "devices_screens_test.moc"
