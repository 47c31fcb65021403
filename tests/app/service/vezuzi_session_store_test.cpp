// The stored session record and installation identity, over the real
// channel client and an in-memory storage handler (which can fail or stall).
#include "platform_metadata.h"
#include "vezuzi_session_store.h"

#include "support/memory_secure_storage.h"
#include "tests/support/await_task.h"

#include <QCoroSignal>
#include <QTest>

using quorix::testing::awaitTask;
using quorix::testing::MemorySecureStorage;

namespace {

// Copies as std::string, the key type used to look into the storage's values directly, past the
// store under test.
const std::string kSessionKey = VezuziSessionStore::kSessionKey;
const std::string kInstallationKey = VezuziSessionStore::kInstallationIdKey;
// The version digit is the 4 at index 14 and the variant digit the 8 at index 19. The invalid ids
// in the tables below change one of these two digits.
const QString kValidV4 = QStringLiteral("3f2b8c1e-9d4a-4e6b-8a2c-1b2c3d4e5f60");

// Builds sources that answer at once with the given values. Without a second argument the package
// is version 1.4.0, build 57; passing an empty optional there means the package is unknown.
PlatformSources fixedSources(std::optional<platform_info::DeviceInfo> device,
                             std::optional<platform_info::PackageInfo> package = platform_info::PackageInfo{
                                 QStringLiteral("1.4.0"), 57}) {
    PlatformSources sources;
    // Reading the capture is fine here because the coroutine does not suspend: QCoro starts a task
    // at once, so it finishes while the lambda still exists.
    sources.packageInfo = [package]() -> QCoro::Task<std::optional<platform_info::PackageInfo>> { co_return package; };
    sources.deviceInfo = [device]() -> QCoro::Task<std::optional<platform_info::DeviceInfo>> { co_return device; };
    // The real generator is used, so tests can check only the form of a new id and not its value.
    sources.newUuid = randomInstallationUuid;
    return sources;
}

// Opened by the test to let a stalled source answer. (Not QTimer::timeout:
// QCoro waits through a queued connection, which cannot carry the private
// signal's tag argument.)
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

// A device source that answers only once `gate` opens. Its state lives in
// the coroutine's parameters, not in a lambda's captures, as it outlives the
// provider that started it.
QCoro::Task<std::optional<platform_info::DeviceInfo>> deviceInfoOnceOpened(Gate* gate, bool* ended) {
    // Suspends until the signal arrives. Both pointers are used after that, so the gate and the
    // flag must outlive this coroutine.
    co_await qCoro(gate, &Gate::opened);
    *ended = true;
    // The name "late" differs from the fallback name, so an answer that slipped into the metadata
    // would be noticed.
    co_return platform_info::DeviceInfo{QStringLiteral("late"), QStringLiteral("1")};
}

}  // namespace

// Qt Test runs the private slots one by one and calls a slot with the suffix _data first to supply
// the rows for its partner. The class has no members: a test that needs storage builds its own, so
// nothing stored by one test or row reaches the next.
class VezuziSessionStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Takes one record through writing, reading and clearing.
    void writesTheRecordWithItsKeysInOrder() {
        MemorySecureStorage storage;
        VezuziSessionStore store(storage.client());
        const SessionTokens tokens{QStringLiteral("access"), QStringLiteral("quorix_refresh=r1"), 900,
                                   QStringLiteral("web")};
        awaitTask(store.writeSession(tokens));
        // Compares the raw text, which fixes the key names and their order; reading it back
        // through the store would not notice a change made to both sides.
        QCOMPARE(storage.values[kSessionKey],
                 std::string(R"({"vizidu_token":"access","refresh_token":"quorix_refresh=r1","expires_in":900,"mode":"web"})"));
        QCOMPARE(awaitTask(store.readSession()), std::optional<SessionTokens>(tokens));
        awaitTask(store.clearSession());
        // Clearing removes the key itself and does not leave an empty value behind.
        QVERIFY(!storage.values.contains(kSessionKey));
    }

    // A session is restored only if both tokens are non-empty texts. Text that is not JSON is
    // deleted, while empty text and valid JSON without a usable session are left in storage.
    void readsStoredSessions_data() {
        QTest::addColumn<QString>("stored");  // "<none>" for no value at all
        QTest::addColumn<bool>("restored");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<qint64>("expiresIn");
        QTest::addColumn<bool>("keptInStorage");
        // The last column is false here simply because there was no value to keep.
        QTest::newRow("nothing stored") << "<none>" << false << "" << 0LL << false;
        QTest::newRow("empty text") << "" << false << "" << 0LL << true;
        // Only the two tokens are required: a missing mode reads as "web" and a missing expires_in
        // as 0.
        QTest::newRow("no mode reads as web")
            << R"({"vizidu_token":"a","refresh_token":"b"})" << true << "web" << 0LL << true;
        QTest::newRow("expires_in as decimal text")
            << R"({"vizidu_token":"a","refresh_token":"b","expires_in":"3600","mode":"mobile"})" << true << "mobile"
            << 3600LL << true;
        // The mode is not checked against a list, so a value unknown to this code survives being
        // read.
        QTest::newRow("unknown mode is kept as it is")
            << R"({"vizidu_token":"a","refresh_token":"b","mode":"desktop"})" << true << "desktop" << 0LL << true;
        QTest::newRow("not JSON is deleted") << "vizidu_token=a" << false << "" << 0LL << false;
        QTest::newRow("JSON array is ignored, not deleted") << "[1,2]" << false << "" << 0LL << true;
        QTest::newRow("empty refresh token") << R"({"vizidu_token":"a","refresh_token":""})" << false << "" << 0LL
                                             << true;
        QTest::newRow("token of another type") << R"({"vizidu_token":5,"refresh_token":"b"})" << false << "" << 0LL
                                               << true;
    }
    void readsStoredSessions() {
        QFETCH(QString, stored);
        QFETCH(bool, restored);
        QFETCH(QString, mode);
        QFETCH(qint64, expiresIn);
        QFETCH(bool, keptInStorage);
        MemorySecureStorage storage;
        if (stored != QLatin1String("<none>")) storage.values[kSessionKey] = stored.toStdString();
        VezuziSessionStore store(storage.client());

        const std::optional<SessionTokens> tokens = awaitTask(store.readSession());
        // Settles whether there is a session before the fields are compared, since a rejected
        // record has none.
        QCOMPARE(tokens.has_value(), restored);
        if (tokens) {
            QCOMPARE(tokens->mode, mode);
            QCOMPARE(tokens->expiresIn, expiresIn);
        }
        // Checked after the read, because it is the read that deletes an unreadable record.
        QCOMPARE(storage.values.contains(kSessionKey), keptInStorage);
    }

    // A failure must not look like "no session": an empty result would tell the caller that nobody
    // is signed in when the storage merely could not be reached.
    void storageFailuresReachTheCaller() {
        MemorySecureStorage storage;
        storage.mode = MemorySecureStorage::Mode::failing;
        VezuziSessionStore store(storage.client());
        QVERIFY_THROWS_EXCEPTION(quorix::toolkit::PlatformException, awaitTask(store.readSession()));
    }

    // Versions 1 and 4 pass and 6 does not; variant digits 8 and 9 pass and c does not. The nil id
    // fails on both digits, as each is 0. Capitals and surrounding white space are tolerated,
    // braces are not.
    void validatesInstallationIds_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("version 4") << kValidV4 << true;
        QTest::newRow("capitals and spaces") << "  " + kValidV4.toUpper() + "\t" << true;
        QTest::newRow("version 1") << "3f2b8c1e-9d4a-1e6b-9a2c-1b2c3d4e5f60" << true;
        QTest::newRow("version 6") << "3f2b8c1e-9d4a-6e6b-8a2c-1b2c3d4e5f60" << false;
        QTest::newRow("variant c") << "3f2b8c1e-9d4a-4e6b-ca2c-1b2c3d4e5f60" << false;
        QTest::newRow("nil") << "00000000-0000-0000-0000-000000000000" << false;
        QTest::newRow("braces") << "{" + kValidV4 + "}" << false;
        QTest::newRow("empty") << "" << false;
    }
    void validatesInstallationIds() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(isValidInstallationUuid(text), valid);
    }

    // A usable stored id is returned with its letter case unchanged and only trimmed; an unusable
    // or missing one is replaced and the new one stored.
    void loadsOrReplacesTheInstallationId_data() {
        QTest::addColumn<QString>("stored");  // "<none>" for no value
        QTest::addColumn<QString>("expected");  // "<new>" for a newly generated one
        QTest::newRow("valid in capitals is used as stored") << kValidV4.toUpper() << kValidV4.toUpper();
        QTest::newRow("surrounding spaces are trimmed") << "  " + kValidV4 + "\n" << kValidV4;
        QTest::newRow("version 6 is replaced") << "3f2b8c1e-9d4a-6e6b-8a2c-1b2c3d4e5f60" << "<new>";
        QTest::newRow("variant c is replaced") << "3f2b8c1e-9d4a-4e6b-ca2c-1b2c3d4e5f60" << "<new>";
        QTest::newRow("nothing stored") << "<none>" << "<new>";
    }
    void loadsOrReplacesTheInstallationId() {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        MemorySecureStorage storage;
        if (stored != QLatin1String("<none>")) storage.values[kInstallationKey] = stored.toStdString();
        // The store is passed as a shared pointer, so a load still waiting for the storage can
        // keep it alive.
        auto store = std::make_shared<VezuziSessionStore>(storage.client());

        const QString id = awaitTask(loadOrCreateInstallationUuid(store));
        if (expected == QLatin1String("<new>")) {
            QVERIFY(isValidInstallationUuid(id));
            // Index 14 is the first character of the third group, the version digit. A newly
            // generated id must be version 4, although a stored version 1 would also be accepted.
            QCOMPARE(id.mid(14, 1), QStringLiteral("4"));
            // The new id has to be in storage once the load ends, or the next start would create
            // another one.
            QCOMPARE(storage.values[kInstallationKey], id.toStdString());
        } else {
            QCOMPARE(id, expected);
            // A valid id is not rewritten.
            QCOMPARE(storage.values[kInstallationKey], stored.toStdString());
        }
    }

    // The generator's result is validated before it is stored. Otherwise a bad id would be written
    // and then replaced on each later load.
    void aBrokenGeneratorIsAStateError() {
        MemorySecureStorage storage;
        auto store = std::make_shared<VezuziSessionStore>(storage.client());
        try {
            awaitTask(loadOrCreateInstallationUuid(store, [] { return QStringLiteral("not-a-uuid"); }));
            // Reached only if the load returns normally, which would mean the bad id was accepted.
            QFAIL("expected a state error");
        } catch (const StateError& error) {
            // The exact text is part of the check, so renaming this error code breaks the test.
            QCOMPARE(std::string(error.what()), std::string("installation_uuid_generation_failed"));
        }
        QVERIFY(!storage.values.contains(kInstallationKey));
    }

    void unreachableStorageGivesOneFallbackIdPerRun() {
        MemorySecureStorage storage;
        storage.mode = MemorySecureStorage::Mode::failing;
        auto store = std::make_shared<VezuziSessionStore>(storage.client());
        // One provider serves all three loads, because it is the provider that remembers the
        // fallback id between them.
        PlatformMetadataProvider provider(store, fixedSources(std::nullopt));

        const QString first = awaitTask(provider.load()).installationId;
        const QString second = awaitTask(provider.load()).installationId;
        QVERIFY(isValidInstallationUuid(first));
        // Without that memory each load would generate a new id, and one run would appear as
        // several installations.
        QCOMPARE(second, first);

        // The storage is tried again first once it works.
        storage.mode = MemorySecureStorage::Mode::normal;
        // The fallback does not stop later attempts: this load reaches the storage, finds no id
        // there and stores a fresh one.
        const QString stored = awaitTask(provider.load()).installationId;
        QCOMPARE(storage.values[kInstallationKey], stored.toStdString());
        // The fallback id is never written.
        QVERIFY(stored != first);
    }

    // Neither the storage nor the device source answers, yet the load must finish with fallbacks.
    // The second half then checks that the abandoned work ends and releases what it holds.
    void stalledSourcesFallBackWithinTheirLimits() {
        Gate deviceGate;
        // The gate and this flag are declared outside the inner block because the device source
        // still uses them after the provider and the storage are gone.
        bool deviceSourceEnded = false;
        // A weak pointer watches the store without keeping it alive, which a shared one would do.
        std::weak_ptr<VezuziSessionStore> watchedStore;
        {
            MemorySecureStorage storage;
            // In this mode calls are left without any answer, unlike the failing mode, which
            // reports an error at once. Only a time limit gets past it.
            storage.mode = MemorySecureStorage::Mode::silent;
            auto store = std::make_shared<VezuziSessionStore>(storage.client());
            watchedStore = store;
            PlatformSources sources = fixedSources(std::nullopt);
            // The lambda only hands over the two addresses; the coroutine it starts keeps them as
            // parameters and so does not depend on the lambda.
            sources.deviceInfo = [&deviceGate, &deviceSourceEnded] {
                return deviceInfoOnceOpened(&deviceGate, &deviceSourceEnded);
            };
            const std::chrono::milliseconds shortLimit(100);
            PlatformMetadataProvider provider(store, sources, {shortLimit, shortLimit, shortLimit});

            // Three limits of 100 ms add up to 300 ms even if they run one after another, so 5000
            // ms leaves ample room on a slow machine and still catches a load that hangs.
            const ClientMetadata metadata = awaitTask(provider.load(), 5000);
            QVERIFY(isValidInstallationUuid(metadata.installationId));
            QCOMPARE(metadata.deviceName, platform_info::fallbackDeviceName());
            // With no device answer the system version is the bare system name, without a trailing
            // space.
            QCOMPARE(metadata.osVersion, platform_info::displayName());
        }
        // The storage went away with its calls unanswered and the device
        // source is let go: the work left running after the fallbacks ends
        // and lets go of the store, rather than waiting for ever.
        Q_EMIT deviceGate.opened();
        // The wait has to run the event loop: the signal reaches the suspended coroutine through a
        // queued connection, so it has not resumed yet when the emit returns.
        QTRY_VERIFY(deviceSourceEnded);
        // The pointer expires only when the last unfinished task has dropped its share of the
        // store. A task that waited for ever would keep it alive and fail here.
        QTRY_VERIFY(watchedStore.expired());
    }

    // The fields fall back one by one, so a missing computer name does not discard a known system
    // version.
    void describesThisInstallation_data() {
        QTest::addColumn<bool>("hasDevice");
        QTest::addColumn<QString>("computerName");
        QTest::addColumn<QString>("displayVersion");
        QTest::addColumn<bool>("hasPackage");
        QTest::addColumn<QString>("deviceName");
        QTest::addColumn<QString>("osVersion");
        QTest::addColumn<QString>("appVersion");
        // The expected names come from the platform functions themselves, so the same rows hold on
        // each system the test runs on.
        const QString os = platform_info::displayName();
        const QString pc = platform_info::fallbackDeviceName();
        // The app version joins version and build number with a plus sign: 1.4.0 and 57 give
        // "1.4.0+57".
        QTest::newRow("everything known") << true << "desk-7" << "23H2" << true << "desk-7" << os + " 23H2"
                                          << "1.4.0+57";
        QTest::newRow("no display version keeps the space") << true << "desk-7" << "" << true << "desk-7" << os + " "
                                                            << "1.4.0+57";
        QTest::newRow("empty computer name") << true << "" << "12" << true << pc << os + " 12" << "1.4.0+57";
        // This row also has no package, which gives "unknown". Compare its system version with the
        // row for an empty display version: only that one ends in a space.
        QTest::newRow("no device information") << false << "" << "" << false << pc << os << "unknown";
    }
    void describesThisInstallation() {
        QFETCH(bool, hasDevice);
        QFETCH(QString, computerName);
        QFETCH(QString, displayVersion);
        QFETCH(bool, hasPackage);
        QFETCH(QString, deviceName);
        QFETCH(QString, osVersion);
        QFETCH(QString, appVersion);
        MemorySecureStorage storage;
        // A valid id is already stored, so the load returns exactly this one and the comparison
        // below can be exact.
        storage.values[kInstallationKey] = kValidV4.toStdString();
        auto store = std::make_shared<VezuziSessionStore>(storage.client());
        // Stays empty unless the row has a device. That differs from a device whose fields are
        // empty texts, which other rows cover.
        std::optional<platform_info::DeviceInfo> device;
        if (hasDevice) device = platform_info::DeviceInfo{computerName, displayVersion};
        std::optional<platform_info::PackageInfo> package;
        if (hasPackage) package = platform_info::PackageInfo{QStringLiteral("1.4.0"), 57};
        PlatformMetadataProvider provider(store, fixedSources(device, package));

        const ClientMetadata metadata = awaitTask(provider.load());
        QCOMPARE(metadata.authMode, QStringLiteral("web"));
        QCOMPARE(metadata.platform, platform_info::platformValue());
        QCOMPARE(metadata.installationId, kValidV4);
        QCOMPARE(metadata.deviceName, deviceName);
        QCOMPARE(metadata.osVersion, osVersion);
        QCOMPARE(metadata.appVersion, appVersion);
    }
};

// Creates an application object without a graphical interface, which gives the awaited tasks their
// event loop. The moc file included below is needed because classes with Q_OBJECT are defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(VezuziSessionStoreTest)
#include "vezuzi_session_store_test.moc"
