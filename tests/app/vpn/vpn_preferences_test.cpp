// The VPN preferences over the real channel client: loading the stored
// auto-connect choice, saving it with a revert when the storage refuses, the
// run-only settings and their notifications, and the package-id sets.
#include "vpn_application_routing.h"
#include "vpn_preferences.h"

#include "support/memory_secure_storage.h"
#include "tests/support/await_task.h"

#include "toolkit/binary_messenger.h"
#include "toolkit/method_channel.h"
#include "toolkit/qt_task_runner.h"

#include <QDeadlineTimer>
#include <QTest>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using quorix::testing::awaitTask;
using quorix::testing::MemorySecureStorage;
namespace toolkit = quorix::toolkit;

namespace {

const std::string kKey = VezuziVpnPreferencesStore::kAutoConnectKey;

// A storage handler that keeps every call waiting until the test answers it,
// so that the order of replies and the state in between can be checked.
class HeldSecureStorage {
public:
    // One request as it arrived, with the handle that answers it. The handle has a single owner,
    // so a call can be moved but not copied.
    struct Call {
        std::string method;
        std::string value;  // what a write asked to store
        std::unique_ptr<toolkit::MethodResult> result;
    };

    // The handler sits on the host side under the channel name that the real client uses, so the
    // client's calls end up here unchanged.
    HeldSecureStorage() : _hub(_runner), _channel(_hub.hostSide(), SecureStorageClient::kChannelName) {
        _channel.setMethodCallHandler([this](const toolkit::MethodCall& call,
                                             std::unique_ptr<toolkit::MethodResult> result) {
            std::string value;
            // Arguments that are no map, or have no text under "value", leave the value empty
            // instead of failing, so reads pass through the same handler as writes.
            if (const auto* arguments = call.arguments.getIf<toolkit::EncodableMap>()) {
                const auto it = arguments->find("value");
                if (it != arguments->end()) {
                    if (const auto* text = it->second.getIf<std::string>()) value = *text;
                }
            }
            // Keeping the result handle is what holds the call open: the caller goes on waiting
            // until a test answers through it.
            _waiting.push_back(Call{call.method, value, std::move(result)});
        });
    }

    // The client talks through this object's hub, so the tests declare the storage before the
    // controller and it outlives it.
    VezuziVpnPreferencesStore store() {
        return VezuziVpnPreferencesStore(std::make_shared<SecureStorageClient>(_hub.appSide()));
    }

    // The oldest unanswered call, once it has arrived.
    Call next() {
        QDeadlineTimer deadline(5000);
        // Calls are delivered by the event loop, so it has to run here; the limit of 5 seconds
        // stops a test whose call never comes.
        while (_waiting.empty() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        }
        // Throws instead of returning an empty call, so that tests can use the result handle
        // without checking it.
        if (_waiting.empty()) throw std::runtime_error("no storage call arrived");
        Call call = std::move(_waiting.front());
        _waiting.pop_front();
        return call;
    }

    static void fail(Call& call) { call.result->error("storage_unavailable", "the credential store refused"); }

private:
    // The order matters: the hub is built with the runner and the channel with the hub. On
    // destruction it runs backwards, so unanswered calls go first, while the channel still exists.
    toolkit::QtTaskRunner _runner;
    toolkit::MessengerHub _hub;
    toolkit::MethodChannel _channel;
    std::deque<Call> _waiting;
};

// The auto-connect value seen at each notification, in order.
std::shared_ptr<std::vector<bool>> recordNotifications(VpnPreferencesController& controller) {
    // Shared between the test and the connected function, so the list stays valid whichever of
    // them ends first.
    auto seen = std::make_shared<std::vector<bool>>();
    // The value is read inside the signal, so the controller must have changed it before it
    // notifies; otherwise the list would show the old one.
    QObject::connect(&controller, &VpnPreferencesController::changed, &controller,
                     [seen, &controller] { seen->push_back(controller.autoConnect()); });
    return seen;
}

QSet<QString> ids(std::initializer_list<const char*> texts) {
    QSet<QString> set;
    for (const char* text : texts) set.insert(QString::fromLatin1(text));
    return set;
}

}  // namespace

// Without fields, the tests share no storage or controller, and what one of them saves cannot
// reach another.
class VpnPreferencesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsWithTheDefaults() {
        MemorySecureStorage storage;
        VpnPreferencesController controller(VezuziVpnPreferencesStore(storage.client()));
        // Nothing has been loaded at this point: the values below come from construction alone.
        QVERIFY(!controller.isInitialized());
        QVERIFY(controller.tunEnabled());
        QCOMPARE(controller.routingMode(), VpnRoutingMode::rules);
        QVERIFY(!controller.autoConnect());
        QVERIFY(controller.applicationRoutingEnabled());
        QCOMPARE(controller.applicationRoutingMode(), VpnApplicationRoutingMode::excludeSelected);
        QCOMPARE(controller.excludedApplicationPackageIds(), builtInStandardApplicationPackageIds());
        QVERIFY(controller.includedApplicationPackageIds().isEmpty());
        QCOMPARE(builtInStandardApplicationPackageIds().size(), 3);
        // QML reads the same through its properties.
        QCOMPARE(controller.property("routingMode").toString(), QStringLiteral("rules"));
        // The properties give the modes as text, so the names of the enum values are part of what
        // QML depends on.
        QCOMPARE(controller.property("applicationRoutingMode").toString(), QStringLiteral("excludeSelected"));
        QCOMPARE(controller.property("tunEnabled").toBool(), true);
    }

    // Qt Test fills the table from this slot and then runs loadsTheStoredChoice() once for every
    // row.
    void loadsTheStoredChoice_data() {
        QTest::addColumn<QString>("stored");  // "<none>" for no value, "<fail>" for a refusing storage
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << "true" << true;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("nothing stored") << "<none>" << false;
        // Only the exact text "true" switches auto-connect on. Other spellings such as "TRUE", "1"
        // or " true" load as off and are no error.
        QTest::newRow("capitals") << "TRUE" << false;
        QTest::newRow("one") << "1" << false;
        QTest::newRow("surrounding space") << " true" << false;
        QTest::newRow("storage refuses") << "<fail>" << false;
    }
    void loadsTheStoredChoice() {
        QFETCH(QString, stored);
        QFETCH(bool, expected);
        MemorySecureStorage storage;
        if (stored == QLatin1String("<fail>")) {
            storage.mode = MemorySecureStorage::Mode::failing;
        } else if (stored != QLatin1String("<none>")) {
            storage.values[kKey] = stored.toStdString();
        }
        VpnPreferencesController controller(VezuziVpnPreferencesStore(storage.client()));
        const auto seen = recordNotifications(controller);

        awaitTask(controller.initialize());
        // Holds for the refusing storage too: a failed read ends the loading with the value off
        // instead of leaving the controller uninitialised.
        QVERIFY(controller.isInitialized());
        QCOMPARE(controller.autoConnect(), expected);
        // Exactly one notification even when the value stays off, since listeners must also learn
        // that loading has finished.
        QCOMPARE(*seen, std::vector<bool>{expected});
    }

    void loadsOnlyOnce() {
        MemorySecureStorage storage;
        storage.values[kKey] = "true";
        VpnPreferencesController controller(VezuziVpnPreferencesStore(storage.client()));
        const auto seen = recordNotifications(controller);

        auto first = controller.initialize();
        // Started before the first load has been awaited, so the second call must join the running
        // load. The third one, further down, comes after it has ended.
        auto second = controller.initialize();
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        awaitTask(controller.initialize());
        // Three calls to initialize() lead to a single read and a single notification.
        QCOMPARE(storage.calls, std::vector<std::string>{"read " + kKey});
        QCOMPARE(seen->size(), size_t(1));
    }

    void savesTheChoice() {
        MemorySecureStorage storage;
        VpnPreferencesController controller(VezuziVpnPreferencesStore(storage.client()));
        awaitTask(controller.initialize());
        // Connected after loading, so the notification of the load itself is not in the list.
        const auto seen = recordNotifications(controller);

        awaitTask(controller.setAutoConnect(true));
        QCOMPARE(storage.values[kKey], std::string("true"));
        awaitTask(controller.setAutoConnect(true));  // the same value: nothing at all
        awaitTask(controller.setAutoConnect(false));
        QCOMPARE(storage.values[kKey], std::string("false"));
        QCOMPARE(*seen, (std::vector<bool>{true, false}));
        // Three calls to setAutoConnect() but two writes: setting the value that is already shown
        // does not reach the storage.
        QCOMPARE(storage.calls, (std::vector<std::string>{"read " + kKey, "write " + kKey, "write " + kKey}));

        // A new run of the program reads what was saved.
        awaitTask(controller.setAutoConnect(true));
        // A second controller over the same storage has nothing but the stored text to go by.
        VpnPreferencesController nextRun(VezuziVpnPreferencesStore(storage.client()));
        awaitTask(nextRun.initialize());
        QVERIFY(nextRun.autoConnect());
    }

    void aFailedSaveTurnsTheSwitchBack() {
        MemorySecureStorage storage;
        VpnPreferencesController controller(VezuziVpnPreferencesStore(storage.client()));
        awaitTask(controller.initialize());
        // Set only after loading has succeeded, so it is the write alone that is refused.
        storage.mode = MemorySecureStorage::Mode::failing;
        const auto seen = recordNotifications(controller);

        // Kept as a task and not awaited yet, so that the state between the change and the answer
        // can be looked at.
        auto saving = controller.setAutoConnect(true);
        // Shown at once, before the storage has answered.
        QVERIFY(controller.autoConnect());
        QCOMPARE(*seen, std::vector<bool>{true});
        awaitTask(std::move(saving));  // the failure is not passed on
        QVERIFY(!controller.autoConnect());
        // The change back is announced as well; otherwise a switch on screen would stay on.
        QCOMPARE(*seen, (std::vector<bool>{true, false}));
    }

    // Two quick changes, each save answered in turn.
    void quickChangesKeepTheLatestChoice_data() {
        QTest::addColumn<bool>("firstSaved");
        QTest::addColumn<bool>("secondSaved");
        QTest::addColumn<bool>("finalValue");
        // Counted from after the load. The two changes always give 2, and a revert that alters the
        // shown value adds one.
        QTest::addColumn<int>("notifications");
        // The first failure arrives after the second change: the later value stays.
        QTest::newRow("first fails") << false << true << false << 2;
        // The storage holds "true" after the first save, so the refused "false" goes back to on:
        // the list is on, off, on, which makes 3.
        QTest::newRow("second fails after the first was kept") << true << false << true << 3;
        // Neither was kept: back to what the storage holds, which is already shown.
        QTest::newRow("both fail") << false << false << false << 2;
        QTest::newRow("both kept") << true << true << false << 2;
    }
    void quickChangesKeepTheLatestChoice() {
        QFETCH(bool, firstSaved);
        QFETCH(bool, secondSaved);
        QFETCH(bool, finalValue);
        QFETCH(int, notifications);
        HeldSecureStorage storage;
        VpnPreferencesController controller(storage.store());
        auto loading = controller.initialize();
        // Answered without a value, as for a key that was never written, so the controller starts
        // with auto-connect off.
        storage.next().result->success();  // nothing stored
        awaitTask(std::move(loading));
        const auto seen = recordNotifications(controller);

        auto toOn = controller.setAutoConnect(true);
        // Issued while the first save is unanswered. Both changes are shown at once, and neither
        // waits for the storage.
        auto toOff = controller.setAutoConnect(false);
        QCOMPARE(*seen, (std::vector<bool>{true, false}));
        HeldSecureStorage::Call first = storage.next();
        // Both writes are taken before either is answered, so the second is sent without waiting
        // for the first, and in the order of the changes.
        HeldSecureStorage::Call second = storage.next();
        QCOMPARE(first.value, std::string("true"));
        QCOMPARE(second.value, std::string("false"));
        firstSaved ? first.result->success() : HeldSecureStorage::fail(first);
        // Finishes on its own answer, while the second write is still open.
        awaitTask(std::move(toOn));
        QVERIFY(!controller.autoConnect());  // the first answer never undoes the second change
        secondSaved ? second.result->success() : HeldSecureStorage::fail(second);
        awaitTask(std::move(toOff));

        QCOMPARE(controller.autoConnect(), finalValue);
        QCOMPARE(int(seen->size()), notifications);
    }

    void aChangeDuringLoadingIsNotOverwritten() {
        HeldSecureStorage storage;
        VpnPreferencesController controller(storage.store());
        auto loading = controller.initialize();
        HeldSecureStorage::Call read = storage.next();
        // The change comes while the read is still held back, so the stored "false" arrives later
        // than the user's choice.
        auto saving = controller.setAutoConnect(true);
        read.result->success(toolkit::EncodableValue(std::string("false")));
        awaitTask(std::move(loading));
        QVERIFY(controller.isInitialized());
        // The late answer completes the loading, but the value chosen in the meantime stays.
        QVERIFY(controller.autoConnect());
        // The read was taken out above, so the next call in the queue is the write.
        storage.next().result->success();
        awaitTask(std::move(saving));
        QVERIFY(controller.autoConnect());
    }

    void anAnswerAfterTheControllerIsGoneIsHarmless() {
        HeldSecureStorage storage;
        // Held by pointer so that it can be destroyed in the middle of the test, before the
        // storage has answered.
        auto controller = std::make_unique<VpnPreferencesController>(storage.store());
        auto loading = controller->initialize();
        HeldSecureStorage::Call read = storage.next();
        auto saving = controller->setAutoConnect(true);
        HeldSecureStorage::Call write = storage.next();
        // One load and one save are unanswered at this point. Their answers below reach code whose
        // controller no longer exists, once as a success and once as an error.
        controller.reset();
        read.result->success(toolkit::EncodableValue(std::string("true")));
        HeldSecureStorage::fail(write);
        // Both tasks must still come to an end; a task that never finished would keep its awaiting
        // caller waiting.
        awaitTask(std::move(loading));
        awaitTask(std::move(saving));
    }

    void runOnlySettingsNotifyOnlyOnChange() {
        MemorySecureStorage storage;
        VpnPreferencesController controller(VezuziVpnPreferencesStore(storage.client()));
        int notifications = 0;
        connect(&controller, &VpnPreferencesController::changed, this, [&notifications] { ++notifications; });

        controller.setRoutingMode(VpnRoutingMode::global);
        controller.setRoutingMode(VpnRoutingMode::global);
        QCOMPARE(notifications, 1);
        QCOMPARE(controller.property("routingMode").toString(), QStringLiteral("global"));
        controller.selectRoutingMode(QStringLiteral("rules"));
        // Mode names are case-sensitive. An unknown name is ignored: no change, no notification
        // and no exception.
        controller.selectRoutingMode(QStringLiteral("Global"));  // not a mode name
        QCOMPARE(notifications, 2);
        QCOMPARE(controller.routingMode(), VpnRoutingMode::rules);

        // The setting is on by default, so this call changes nothing. Only the first switch to off
        // raises the count, from 2 to 3.
        controller.setTunEnabled(true);
        controller.setTunEnabled(false);
        controller.setTunEnabled(false);
        QCOMPARE(notifications, 3);
        QVERIFY(!controller.tunEnabled());
        // None of these is kept.
        QVERIFY(storage.calls.empty());
    }

    void packageSets_data() {
        QTest::addColumn<bool>("enabled");
        // The mode travels through the table as a number, and packageSets() casts it back.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QSet<QString>>("selected");
        QTest::addColumn<QSet<QString>>("custom");
        QTest::addColumn<QSet<QString>>("included");
        QTest::addColumn<QSet<QString>>("excluded");
        const QSet<QString> standard = builtInStandardApplicationPackageIds();
        // A QSet has no order, so this may be any of the standard ids. The rows hold whichever one
        // it is.
        const QString aStandardId = *standard.begin();
        const QSet<QString> picked = ids({"org.example.browser", "com.example.game"});
        QSet<QString> pickedWithStandard = picked;
        pickedWithStandard.insert(aStandardId);
        const int exclude = int(VpnApplicationRoutingMode::excludeSelected);
        const int include = int(VpnApplicationRoutingMode::includeSelected);

        // The standard id in the selection is already in the standard set, so the union has 3 + 2
        // = 5 ids.
        QTest::newRow("exclude: standard and selection")
            << true << exclude << pickedWithStandard << QSet<QString>() << QSet<QString>()
            << QSet<QString>(standard).unite(picked);
        // Custom ids are excluded even when nothing is selected: 3 standard ids and 1 custom one.
        QTest::newRow("exclude: custom additions join the standard set")
            << true << exclude << QSet<QString>() << ids({"net.example.bank"}) << QSet<QString>()
            << QSet<QString>(standard).unite(ids({"net.example.bank"}));
        // Three ids are selected, one of them standard. That one is dropped, and the two picked
        // ones remain.
        QTest::newRow("include: selection without standard ids")
            << true << include << pickedWithStandard << QSet<QString>() << picked << QSet<QString>();
        // A custom id counts as standard, so com.example.game is taken out of the selection
        // although the user picked it, and only the browser remains.
        QTest::newRow("include: custom standard ids are left out too")
            << true << include << picked << ids({"com.example.game"}) << ids({"org.example.browser"})
            << QSet<QString>();
        // Switching the routing off empties both lists in either mode, even with a selection in
        // place.
        QTest::newRow("disabled: nothing") << false << exclude << picked << QSet<QString>() << QSet<QString>()
                                           << QSet<QString>();
        QTest::newRow("disabled include: nothing") << false << include << picked << QSet<QString>()
                                                   << QSet<QString>() << QSet<QString>();
    }
    void packageSets() {
        QFETCH(bool, enabled);
        QFETCH(int, mode);
        QFETCH(QSet<QString>, selected);
        QFETCH(QSet<QString>, custom);
        QFETCH(QSet<QString>, included);
        QFETCH(QSet<QString>, excluded);
        const VpnApplicationRouting routing{enabled, VpnApplicationRoutingMode(mode), selected, custom};
        // Both lists are checked in every row, because the one that does not belong to the mode
        // has to be empty.
        QCOMPARE(routing.includedPackageIds(), included);
        QCOMPARE(routing.excludedPackageIds(), excluded);
        // The standard set with the custom ids does not depend on the switch or the mode. The
        // built-in set is copied first because unite() changes the set it is called on.
        QCOMPARE(routing.standardPackageIds(), QSet<QString>(builtInStandardApplicationPackageIds()).unite(custom));
    }
};

// The storage calls are delivered through an event loop, and one without a GUI is enough.
QTEST_GUILESS_MAIN(VpnPreferencesTest)
#include "vpn_preferences_test.moc"
