// The update flow against the real demo service over HTTPS: offers and
// their absence, a withdrawn release, mandatory updates, origins refused
// before any request, downloads that fail a check and leave nothing to run,
// the hand-over of a verified package, and the foreground rule's clock.
#include "app_update.h"

#include "support/demo_service_fixture.h"
#include "tests/support/await_task.h"

#include <QCoroQml>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using quorix::testing::awaitTask;
using quorix::testing::DemoService;

namespace {

const std::string kManifestPath = "/api/v1/releases/linux/latest";
const QString kPrepareFailed = QStringLiteral("Не удалось подготовить обновление.");

// One controller pointed at a fresh demo service, installed as 1.0.0 (10),
// with a clock the test moves and a process starter that only records.
struct UpdateRig {
    // The startDetached and now callbacks capture this, so a rig has to stay where it was built:
    // after a move they would still point at the old object.
    UpdateRig() {
        AppUpdateServiceOptions service;
        service.extraCaFile = demo.caFile();
        service.releasePublicKeyFile = demo.releaseKeyFile();
        service.temporaryDirectory = temp.path();
        // This list is wider than the single installer host below. rustore.ru passes as the host
        // of an offered download but not as the source of an installer, and
        // aDownloadFromAnotherHostIsRefused() depends on that difference.
        service.origins.releaseHosts = {QStringLiteral("localhost"), QStringLiteral("rustore.ru")};
        service.origins.installerHost = QStringLiteral("localhost");
        service.origins.servicePort = demo.port();
        service.processes.run = [](AppUpdateCommand) -> QCoro::Task<int> { co_return 0; };
        // Returning true reports a successful start, so an install can finish although no program
        // runs.
        service.processes.startDetached = [this](const AppUpdateCommand& command) {
            started.push_back(command);
            return true;
        };
        AppUpdateControllerOptions options;
        options.manifestUrl = QUrl(demo.origin() + QString::fromStdString(kManifestPath));
        options.service = std::make_shared<AppUpdateService>(std::move(service));
        options.installedVersion = [] { return InstalledAppVersion{QStringLiteral("1.0.0"), 10}; };
        options.now = [this] { return clock; };
        controller = std::make_unique<AppUpdateController>(std::move(options));
    }

    // platform is always overwritten, while version and build are filled in only when the test
    // left them out. For publish({}) the argument is a null JSON value, which the first assignment
    // turns into an object; the demo then gets 1.2.0 (12), newer than the installed 1.0.0 (10).
    void publish(nlohmann::json release) {
        release["platform"] = "linux";
        if (!release.contains("version")) release["version"] = "1.2.0";
        if (!release.contains("build")) release["build"] = 12;
        demo.adminJson("POST", "/__admin/release", release);
    }

    // Files written anywhere under the temporary folder.
    QStringList writtenFiles() const {
        // Subfolders are searched because a package is written into a folder of its own. Only
        // files are listed, so an empty folder doesn't count as something left behind.
        QStringList files;
        QDirIterator it(temp.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) files.append(it.next());
        return files;
    }

    // Members are destroyed from the bottom up. The controller stays last so that it goes first,
    // while the demo, the folder, the clock and the list used by its callbacks still exist.
    DemoService demo;
    QTemporaryDir temp;
    QDateTime clock = QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC);
    std::vector<AppUpdateCommand> started;
    std::unique_ptr<AppUpdateController> controller;
};

// A fetch by a service that trusts the demo's host and port.
QCoro::Task<AppReleaseManifest> fetchFrom(DemoService& demo, QUrl url) {
    AppUpdateServiceOptions options;
    options.extraCaFile = demo.caFile();
    options.origins.releaseHosts = {QStringLiteral("localhost")};
    options.origins.installerHost = QStringLiteral("localhost");
    options.origins.servicePort = demo.port();
    // The service lives in the coroutine's frame and so exists until fetch() has finished. A plain
    // function that handed back the inner task would destroy it on return.
    AppUpdateService service(std::move(options));
    co_return co_await service.fetch(std::move(url));
}

}  // namespace

// Each test builds its own rig or controller, so no offer, message or clock carries over from one
// to the next.
class AppUpdateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows are relative to the installed 1.0.0 (10). "1.0" counts as equal to 1.0.0, so build
    // 11 decides in its favour, while 0.9.9 loses even with build 99: the version is compared
    // first, the build only on a tie.
    void offersOnlyANewerRelease_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("build");
        QTest::addColumn<bool>("offered");
        QTest::newRow("newer version") << "1.2.0" << 12 << true;
        QTest::newRow("same version, higher build") << "1.0" << 11 << true;
        QTest::newRow("same version and build") << "1.0.0" << 10 << false;
        QTest::newRow("older version, higher build") << "0.9.9" << 99 << false;
    }
    void offersOnlyANewerRelease() {
        QFETCH(QString, version);
        QFETCH(int, build);
        QFETCH(bool, offered);
        UpdateRig rig;
        rig.publish({{"version", version.toStdString()}, {"build", build}, {"release_notes", "Быстрее"}});
        QCOMPARE(awaitTask(rig.controller->check()), offered);
        QCOMPARE(rig.controller->availableRelease().has_value(), offered);
        // Finding nothing newer is a normal result: the check returns false but sets no error and
        // still records its time.
        QVERIFY(!rig.controller->errorMessage());
        QCOMPARE(rig.controller->installedVersion(), std::optional(QStringLiteral("1.0.0")));
        QCOMPARE(rig.controller->lastCheckedAt(), std::optional(rig.clock));
        if (offered) {
            QCOMPARE(rig.controller->availableRelease()->releaseNotes(), QStringLiteral("Быстрее"));
            QVERIFY(!rig.controller->isMandatory());
        }
    }

    void aWithdrawnReleaseClearsTheOfferWithoutAText() {
        UpdateRig rig;
        rig.publish({});
        QVERIFY(awaitTask(rig.controller->check()));
        QCOMPARE(rig.demo.admin("DELETE", "/__admin/release?platform=linux"), 204);
        // Having no release is an answer, not a failed check. The old offer is dropped here, while
        // failuresKeepTheOfferAndSpeakOnlyWhenAsked() expects it to stay.
        QVERIFY(!awaitTask(rig.controller->check()));
        QVERIFY(!rig.controller->availableRelease());
        QVERIFY(!rig.controller->errorMessage());
    }

    void failuresKeepTheOfferAndSpeakOnlyWhenAsked() {
        UpdateRig rig;
        rig.publish({});
        QVERIFY(awaitTask(rig.controller->check()));
        // A public release must be signed by its publisher, exactly "Quorix".
        rig.publish({{"tamper", "publisher"}});
        // The argument true makes a failed check silent. This call has to come before the plain
        // check(), whose message would otherwise still be standing when the silence is tested.
        QVERIFY(!awaitTask(rig.controller->check(true)));
        QVERIFY(!rig.controller->errorMessage());
        QVERIFY(rig.controller->availableRelease());
        QVERIFY(!awaitTask(rig.controller->check()));
        QCOMPARE(rig.controller->errorMessage(), std::optional(QStringLiteral("Не удалось проверить обновления.")));
        QVERIFY(rig.controller->availableRelease());
    }

    void requiredMakesTheUpdateMandatory() {
        UpdateRig rig;
        rig.publish({{"required", true}});
        QVERIFY(awaitTask(rig.controller->check()));
        // With required set, the minimum build equals the release's own, 12 by default in
        // publish(). The installed build 10 is below it, hence mandatory.
        QCOMPARE(rig.controller->availableRelease()->minimumBuild(), 12);
        QVERIFY(rig.controller->isMandatory());
        QCOMPARE(rig.controller->property("isMandatory").toBool(), true);
    }

    void untrustedOriginsAreRefusedBeforeAnyRequest_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("user information") << "https://user@localhost:%1/api/v1/releases/linux/latest";
        QTest::newRow("plain http") << "http://localhost:%1/api/v1/releases/linux/latest";
        QTest::newRow("fragment") << "https://localhost:%1/api/v1/releases/linux/latest#x";
        QTest::newRow("foreign host") << "https://127.0.0.1:%1/api/v1/releases/linux/latest";
    }
    void untrustedOriginsAreRefusedBeforeAnyRequest() {
        QFETCH(QString, address);
        UpdateRig rig;
        rig.publish({});
        const QUrl url(address.arg(rig.demo.port()));
        QVERIFY_THROWS_EXCEPTION(AppReleaseFormatException, awaitTask(fetchFrom(rig.demo, url)));
        QCOMPARE(rig.demo.requestCount(kManifestPath), 0);
    }

    void downloadsThatFailACheckLeaveNothingToRun_data() {
        // Size and digest fail before anything is written, the signature
        // after: either way no file may be left.
        QTest::addColumn<QString>("tamper");
        QTest::newRow("wrong size") << "size";
        QTest::newRow("wrong digest") << "digest";
        QTest::newRow("bad signature") << "signature";
        QTest::newRow("no signature, internal channel") << "unsigned-internal";
        QTest::newRow("signed as an older release") << "replayed";
        QTest::newRow("signed for the other system") << "other_platform";
    }
    void downloadsThatFailACheckLeaveNothingToRun() {
        QFETCH(QString, tamper);
        UpdateRig rig;
        // This row needs two fields, while the others pass straight through as the tamper value.
        // An internal release without a signature is still offered, but it can't be installed.
        if (tamper == QStringLiteral("unsigned-internal")) {
            rig.publish({{"tamper", "unsigned"}, {"channel", "internal"}});
        } else {
            rig.publish({{"tamper", tamper.toStdString()}});
        }
        // These faults don't stop the offer: only installAvailable(), which downloads the package,
        // turns the release down. The publisher fault in the test above already fails in check().
        QVERIFY(awaitTask(rig.controller->check()));
        QVERIFY(!awaitTask(rig.controller->installAvailable()));
        QCOMPARE(rig.controller->errorMessage(), std::optional(kPrepareFailed));
        QVERIFY(!rig.controller->isInstalling());
        // Whether the check failed before writing or after, no file is left.
        QCOMPARE(rig.writtenFiles(), QStringList());
        QVERIFY(rig.started.empty());
    }

    void aDownloadFromAnotherHostIsRefused() {
        UpdateRig rig;
        // The store's host may publish a manifest's address, but an installer
        // comes only from the service itself.
        rig.publish({{"download_host", "rustore.ru"}});
        QVERIFY(awaitTask(rig.controller->check()));
        QVERIFY(!awaitTask(rig.controller->installAvailable()));
        QCOMPARE(rig.controller->errorMessage(), std::optional(kPrepareFailed));
        QVERIFY(rig.started.empty());
    }

    void aVerifiedPackageIsHandedToThePackageInstaller() {
        UpdateRig rig;
        rig.publish({{"artifact_size", 10000}});
        QVERIFY(awaitTask(rig.controller->check()));
        QVERIFY(awaitTask(rig.controller->installAvailable()));
        QVERIFY(!rig.controller->errorMessage());
        QCOMPARE(rig.started.size(), std::size_t{1});
        const AppUpdateCommand& command = rig.started.front();
        QCOMPARE(command.program, QStringLiteral("xdg-open"));
        QCOMPARE(command.arguments.size(), 1);
        const QFileInfo file(command.arguments.first());
        QCOMPARE(file.fileName(), QStringLiteral("QuorixUpdate.deb"));
        QVERIFY(file.dir().dirName().startsWith(QStringLiteral("quorix-update-")));
        // The file has to outlive the finished install, because the detached installer may open it
        // by path after the task has returned.
        QCOMPARE(file.size(), 10000);
        // Cuts off the last path part, so /tmp/a/quorix-update-x becomes /tmp/a, which has to be
        // the rig's folder: the package's folder sits directly below it.
        QCOMPARE(file.dir().absolutePath().section(QLatin1Char('/'), 0, -2), QDir(rig.temp.path()).absolutePath());
    }

    void foregroundChecksWaitSixHours() {
        UpdateRig rig;
        rig.publish({});
        QVERIFY(awaitTask(rig.controller->checkInBackground()));  // never checked yet
        QCOMPARE(rig.demo.requestCount(kManifestPath), 1);
        // From 09:00 the clock goes to 14:59, 21540 seconds after the last check and still under
        // six hours.
        rig.clock = rig.clock.addSecs(5 * 3600 + 59 * 60);
        QVERIFY(!awaitTask(rig.controller->checkInBackground()));
        QCOMPARE(rig.demo.requestCount(kManifestPath), 1);
        // One more minute makes it 15:00, exactly 21600 seconds: the limit itself already allows a
        // new check.
        rig.clock = rig.clock.addSecs(60);
        QVERIFY(awaitTask(rig.controller->checkInBackground()));
        QCOMPARE(rig.demo.requestCount(kManifestPath), 2);
        QCOMPARE(rig.controller->lastCheckedAt(), std::optional(rig.clock));
    }

    void noChannelSaysSoOnlyWhenAsked() {
        AppUpdateControllerOptions options;
        // No address means no update channel. initialize() passes over that in silence, while a
        // plain check() returns false and explains it.
        options.manifestUrl.reset();
        AppUpdateController controller(std::move(options));
        awaitTask(controller.initialize());
        QVERIFY(!controller.errorMessage());
        QVERIFY(!awaitTask(controller.check()));
        QCOMPARE(controller.errorMessage(), std::optional(QStringLiteral("Канал обновлений пока не настроен.")));
    }

    void qmlChecksAndInstalls() {
        UpdateRig rig;
        rig.publish({});
        // Has to run before the component is created: it registers QCoro's task type with QML, on
        // which the script calls then().
        QCoro::Qml::registerTypes();
        QQmlEngine engine;
        // Set before create(), because Component.onCompleted uses updates at once. The engine is
        // declared after the rig and so is destroyed before the controller.
        engine.rootContext()->setContextProperty(QStringLiteral("updates"), rig.controller.get());
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQml
            QtObject {
                property var offered
                property var installed
                Component.onCompleted: updates.checkForUpdates().then(function(found) {
                    offered = found
                    updates.installUpdate().then(function(ok) { installed = ok })
                })
            })",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        // installed stays undefined, an invalid QVariant here, until the second promise settles;
        // the macro keeps the event loop running meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(object->property("installed").isValid(), 20000);
        QCOMPARE(object->property("offered").toBool(), true);
        QCOMPARE(object->property("installed").toBool(), true);
        QCOMPARE(rig.controller->property("availableRelease").value<AppReleaseManifest>().version(),
                 QStringLiteral("1.2.0"));
        QCOMPARE(rig.started.size(), std::size_t{1});
    }
};

QTEST_GUILESS_MAIN(AppUpdateTest)
#include "app_update_test.moc"
