// The secure storage plug-in against a real Secret Service (a private
// gnome-keyring started by with_secret_service.sh), reached from the
// application side exactly as the application does.
#include "plugins/secure_storage_plugin.h"
#include "secure_storage_client.h"

#include "tests/support/await_task.h"
#include "toolkit/qt_task_runner.h"

#include <QTest>
#include <QUuid>

using quorix::testing::awaitTask;

class SecureStoragePluginTest : public QObject {
    Q_OBJECT

    std::unique_ptr<quorix::toolkit::QtTaskRunner> _runner;
    std::unique_ptr<quorix::toolkit::MessengerHub> _hub;
    std::unique_ptr<quorix::host::SecureStoragePlugin> _plugin;
    std::unique_ptr<SecureStorageClient> _client;

private Q_SLOTS:
    void initTestCase() {
        QByteArray unavailable = qgetenv("QUORIX_SECRET_SERVICE_UNAVAILABLE");
        if (unavailable.isEmpty() && qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            unavailable = "no D-Bus session: run this test through with_secret_service.sh";
        }
        if (!unavailable.isEmpty()) {
            // The full test run has everything this needs: there a missing
            // keyring is a fault of the machine, not a reason to pass.
            if (qEnvironmentVariableIsSet("QUORIX_TESTS_STRICT")) QFAIL(unavailable.constData());
            QSKIP(unavailable.constData());
        }
        _runner = std::make_unique<quorix::toolkit::QtTaskRunner>();
        _hub = std::make_unique<quorix::toolkit::MessengerHub>(*_runner);
        // A service name of its own, so runs never see each other's values.
        _plugin = std::make_unique<quorix::host::SecureStoragePlugin>(
            _hub->hostSide(), QStringLiteral("quorix-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        _client = std::make_unique<SecureStorageClient>(_hub->appSide());
    }

    void keepsReplacesAndDeletesTextValues() {
        const QString key = QStringLiteral("quorix.session.v2");
        QCOMPARE(awaitTask(_client->read(key)), std::nullopt);

        const QString value = QStringLiteral(R"({"vizidu_token":"токен","refresh_token":"r=1"})");
        awaitTask(_client->write(key, value));
        QCOMPARE(awaitTask(_client->read(key)), std::optional<QString>(value));

        awaitTask(_client->write(key, QStringLiteral("second")));
        QCOMPARE(awaitTask(_client->read(key)), std::optional<QString>(QStringLiteral("second")));
        QCOMPARE(awaitTask(_client->read(QStringLiteral("quorix.installation_id.v2"))), std::nullopt);

        awaitTask(_client->remove(key));
        QCOMPARE(awaitTask(_client->read(key)), std::nullopt);
        // Deleting again is not an error.
        awaitTask(_client->remove(key));
    }

    void refusesCallsWithoutAKey() {
        quorix::toolkit::AppMethodChannel channel(_hub->appSide(), SecureStorageClient::kChannelName);
        try {
            awaitTask(channel.invokeMethod("read", quorix::toolkit::EncodableMap{}));
            QFAIL("a read without a key must fail");
        } catch (const quorix::toolkit::PlatformException& error) {
            QCOMPARE(QString::fromStdString(error.code()), QStringLiteral("invalid_arguments"));
        }
        QVERIFY_THROWS_EXCEPTION(quorix::toolkit::MissingPluginException,
                                 awaitTask(channel.invokeMethod("list", quorix::toolkit::EncodableMap{})));
    }

    void cleanupTestCase() {
        _client.reset();
        _plugin.reset();
        _hub.reset();
        _runner.reset();
    }
};

QTEST_GUILESS_MAIN(SecureStoragePluginTest)
#include "secure_storage_plugin_test.moc"
