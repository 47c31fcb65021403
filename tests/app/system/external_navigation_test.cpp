// External navigation over the real channel client and a scripted launcher
// on the real messenger: which addresses may leave, Karing's import address
// and its encoding, what reaches the launcher and how its answers (and
// failures) come back, and the QML entry points.
#include "external_navigation.h"

#include "build_settings.h"
#include "tests/support/await_task.h"

#include "toolkit/binary_messenger.h"
#include "toolkit/method_channel.h"
#include "toolkit/qt_task_runner.h"

#include <QCoroQml>
#include <QDeadlineTimer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTest>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using quorix::testing::awaitTask;
namespace toolkit = quorix::toolkit;

namespace {

// The host's launcher as a script: records every call and answers as told.
class ScriptedLauncher {
public:
    // The last two give no immediate reply: dropped destroys the result unanswered, held keeps it
    // so that the test can answer later. notBoolean sends the text "true", which looks right but
    // has the wrong type.
    enum class Answer { yes, no, error, notImplemented, notBoolean, dropped, held };

    struct Call {
        std::string method;
        toolkit::EncodableValue arguments;
    };

    // Members are built in declaration order: the runner, the hub that uses it, then the channel
    // on the hub's host side. The handler captures this, so a launcher must not be moved.
    ScriptedLauncher() : _hub(_runner), _channel(_hub.hostSide(), PlatformExternalNavigation::kChannelName) {
        _channel.setMethodCallHandler([this](const toolkit::MethodCall& call,
                                             std::unique_ptr<toolkit::MethodResult> result) {
            calls.push_back(Call{call.method, call.arguments});
            switch (answer) {
            case Answer::yes: result->success(true); break;
            case Answer::no: result->success(false); break;
            case Answer::error: result->error("launch_failed", "no application could open the address"); break;
            case Answer::notImplemented: result->notImplemented(); break;
            case Answer::notBoolean: result->success(toolkit::EncodableValue("true")); break;
            // The result is destroyed as the handler returns, and the client has to end its wait
            // with false instead of hanging.
            case Answer::dropped: break;
            case Answer::held: held.push_back(std::move(result)); break;
            }
        });
    }

    toolkit::BinaryMessenger& appMessenger() { return _hub.appSide(); }
    // Each call makes a new client on this launcher's messenger. The tests declare the launcher
    // before the client, so that it outlives the client.
    std::shared_ptr<PlatformExternalNavigation> navigation() {
        return std::make_shared<PlatformExternalNavigation>(appMessenger());
    }

    // The single call so far, as "method url".
    static QString describe(const Call& call) {
        const auto* arguments = call.arguments.getIf<toolkit::EncodableMap>();
        QString text = QString::fromStdString(call.method);
        // Anything but one single url entry with a text value gives a marker such as "<no url>",
        // so a wrong message fails the comparison with a readable text instead of crashing.
        if (arguments == nullptr || arguments->size() != 1) return text + QStringLiteral(" <bad arguments>");
        const auto it = arguments->find("url");
        const auto* url = it == arguments->end() ? nullptr : it->second.getIf<std::string>();
        return url ? text + QLatin1Char(' ') + QString::fromStdString(*url) : text + QStringLiteral(" <no url>");
    }

    // Read when a call arrives, not when it is sent, so it has to be set before the test starts
    // waiting.
    Answer answer = Answer::yes;
    std::vector<Call> calls;
    std::vector<std::unique_ptr<toolkit::MethodResult>> held;

private:
    toolkit::QtTaskRunner _runner;
    toolkit::MessengerHub _hub;
    toolkit::MethodChannel _channel;
};

// Runs the event loop in short rounds, because the awaited answers need it to arrive. The
// condition is tested before the deadline, so one that comes true in the last round still counts;
// false means time ran out.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// The "url" parameter of an import address read back the way a form reader
// does ("+" is a blank), as the receiving client may.
QString formDecodedUrlParameter(const QUrl& uri) {
    // The query stays encoded while it is split. Decoded, the %26 inside a link such as k?a=1&b=2
    // would be a plain & and cut the value short.
    const QStringList pairs = uri.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
    for (const QString& pair : pairs) {
        if (!pair.startsWith(QStringLiteral("url="))) continue;
        QByteArray value = pair.mid(4).toLatin1();
        // Blanks come first, percent codes second. The other way round, %2B would become "+" and
        // then a blank, and a link with a real plus sign would come back changed.
        value.replace('+', ' ');
        return QUrl::fromPercentEncoding(value);
    }
    return {};
}

}  // namespace

// The first tests call the address functions directly; the later ones go through the client or its
// QML object and, where a launcher is present, read what reached it.
class ExternalNavigationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Two forms are accepted: https with a host, and Karing's install-config address whose url
    // parameter is itself https with a host. The rows probe the edges of both.
    void decidesWhichAddressesAreSafe_data() {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("safe");
        QTest::newRow("https page") << "https://vezuzi.example/pay?id=7#top" << true;
        QTest::newRow("https in capitals") << "HTTPS://Vezuzi.Example/legal" << true;
        QTest::newRow("https with a port") << "https://127.0.0.1:47443/" << true;
        QTest::newRow("https without a host") << "https:///pay" << false;
        QTest::newRow("https scheme only") << "https:" << false;
        QTest::newRow("https with user but no host") << "https://user@:443/" << false;
        QTest::newRow("plain http") << "http://vezuzi.example/" << false;
        QTest::newRow("mailto") << "mailto:support@vezuzi.example" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("own scheme") << "quorix://open" << false;
        QTest::newRow("malformed") << "https://[::1" << false;
        QTest::newRow("karing import of https") << "karing://install-config?url=https%3A%2F%2Fsub.example%2Fk%3Fa%3D1&name=x" << true;
        // Here url comes last and unencoded; neither the order nor the encoding changes the
        // decision.
        QTest::newRow("karing import, raw url after the name") << "karing://install-config?name=x&url=https://sub.example/k" << true;
        QTest::newRow("karing import of http") << "karing://install-config?url=http%3A%2F%2Fsub.example%2Fk" << false;
        QTest::newRow("karing import of https without host") << "karing://install-config?url=https%3A%2F%2F%2Fk" << false;
        QTest::newRow("karing import of a file") << "karing://install-config?url=file%3A%2F%2F%2Fetc%2Fpasswd" << false;
        QTest::newRow("karing import of malformed url") << "karing://install-config?url=https%3A%2F%2F%5B%3A%3A1" << false;
        QTest::newRow("karing import without url") << "karing://install-config?name=x" << false;
        QTest::newRow("karing import with empty url") << "karing://install-config?url=&name=x" << false;
        QTest::newRow("karing connect") << "karing://connect" << false;
        // A good inner address isn't enough: the outer host has to be install-config too.
        QTest::newRow("karing other host with https url") << "karing://connect?url=https%3A%2F%2Fsub.example%2F" << false;
        // Without "//", install-config is the path and the host is empty, so this isn't the import
        // address in spite of its look.
        QTest::newRow("karing without host") << "karing:install-config?url=https%3A%2F%2Fsub.example%2F" << false;
    }
    void decidesWhichAddressesAreSafe() {
        QFETCH(QString, uri);
        QFETCH(bool, safe);
        QCOMPARE(isSafeExternalUri(QUrl(uri)), safe);
    }

    void buildsKaringsImportAddress() {
        // Inside the url value ?, = and & become %3F, %3D and %26, so the link's b=2 stays part of
        // it and isn't read as a parameter of the import address. Blanks in the name become %20,
        // not "+".
        const QUrl uri = buildKaringImportUri(QStringLiteral("https://sub.example/k?a=1&b=2"));
        QCOMPARE(uri.toString(QUrl::FullyEncoded),
                 QStringLiteral("karing://install-config?url=https%3A%2F%2Fsub.example%2Fk%3Fa%3D1%26b%3D2"
                                "&name=Quorix%20Vezuzi%20Vizidu"));
        QVERIFY(isSafeExternalUri(uri));
    }

    void importAddressGivesTheLinkBackUnchanged_data() {
        QTest::addColumn<QString>("link");
        QTest::newRow("query delimiters") << "https://sub.example/k?token=a&b=c==&d";
        // A literal + has to travel as %2B, and the %2B already in the link as %252B; otherwise a
        // form reader would see a blank for the first and a plain + for the second.
        QTest::newRow("plus signs") << "https://sub.example/k?t=a+b+%2B";
        QTest::newRow("fragment") << "https://sub.example/k#node one";
        // The link is plain text to the builder, broken codes such as %zz included: %41 has to
        // come back as %41, not as A.
        QTest::newRow("percent signs") << "https://sub.example/%41%zz/100%";
        QTest::newRow("blanks") << "https://sub.example/my config?name=a b";
        QTest::newRow("raw Cyrillic") << "https://sub.example/подписка?имя=узел";
        QTest::newRow("share link, not https") << "vless://uuid@host:443?security=reality&sni=a.b#Узел 1";
    }
    void importAddressGivesTheLinkBackUnchanged() {
        QFETCH(QString, link);
        const QString text = buildKaringImportUri(link).toString(QUrl::FullyEncoded);
        // The address is turned into text and parsed again because the launcher receives a string,
        // not a QUrl. Strict parsing refuses illegal characters that the default mode would
        // quietly repair.
        const QUrl parsed(text, QUrl::StrictMode);
        QVERIFY2(parsed.isValid(), qPrintable(parsed.errorString()));
        const QUrlQuery query(parsed);
        QCOMPARE(query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded), link);
        QCOMPARE(query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded), QStringLiteral("Quorix Vezuzi Vizidu"));
        // Only url and name may be there. An unencoded & in the link, as in b=c==&d, would show up
        // as extra parameters.
        QCOMPARE(query.queryItems().size(), 2);
        // A reader that takes "+" for a blank must get the same link.
        QCOMPARE(formDecodedUrlParameter(parsed), link);
    }

    void opensSafeAddressesThroughTheLauncher() {
        ScriptedLauncher launcher;
        auto navigation = launcher.navigation();
        QVERIFY(awaitTask(navigation->openUri(QUrl(QStringLiteral("https://vezuzi.example/pay?id=7")))));
        const QUrl import = buildKaringImportUri(QStringLiteral("https://sub.example/k?a=1&b=2+3"));
        QVERIFY(awaitTask(navigation->openUri(import)));

        QCOMPARE(launcher.calls.size(), std::size_t(2));
        QCOMPARE(ScriptedLauncher::describe(launcher.calls[0]), QStringLiteral("launch https://vezuzi.example/pay?id=7"));
        // This link holds both & and +, two characters that a decoding step on the way could
        // damage. The launcher has to get the same fully encoded text as the builder produced.
        QCOMPARE(ScriptedLauncher::describe(launcher.calls[1]),
                 QStringLiteral("launch ") + import.toString(QUrl::FullyEncoded));
    }

    void refusesUnsafeAddressesWithoutAskingTheLauncher() {
        ScriptedLauncher launcher;
        auto navigation = launcher.navigation();
        const QStringList unsafe{
            QStringLiteral("https:///pay"),
            QStringLiteral("http://vezuzi.example/"),
            QStringLiteral("karing://install-config?url=http%3A%2F%2Fsub.example%2Fk"),
            // The address the installation probe asks about is no address to open.
            QStringLiteral("karing://connect"),
            QStringLiteral("file:///etc/passwd"),
            QString(),
        };
        for (const QString& uri : unsafe) QVERIFY2(!awaitTask(navigation->openUri(QUrl(uri))), qPrintable(uri));

        // Deliveries keep their order: had anything been sent above, it
        // would arrive before this call.
        QVERIFY(awaitTask(navigation->openUri(QUrl(QStringLiteral("https://vezuzi.example/")))));
        QCOMPARE(launcher.calls.size(), std::size_t(1));
        QCOMPARE(ScriptedLauncher::describe(launcher.calls[0]), QStringLiteral("launch https://vezuzi.example/"));
    }

    void takesOnlyABooleanTrueAsSuccess_data() {
        QTest::addColumn<ScriptedLauncher::Answer>("answer");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << ScriptedLauncher::Answer::yes << true;
        QTest::newRow("false") << ScriptedLauncher::Answer::no << false;
        QTest::newRow("error") << ScriptedLauncher::Answer::error << false;
        QTest::newRow("not implemented") << ScriptedLauncher::Answer::notImplemented << false;
        QTest::newRow("text instead of a boolean") << ScriptedLauncher::Answer::notBoolean << false;
        QTest::newRow("dropped without an answer") << ScriptedLauncher::Answer::dropped << false;
    }
    void takesOnlyABooleanTrueAsSuccess() {
        QFETCH(ScriptedLauncher::Answer, answer);
        QFETCH(bool, expected);
        ScriptedLauncher launcher;
        launcher.answer = answer;
        auto navigation = launcher.navigation();

        QCOMPARE(awaitTask(navigation->openUri(QUrl(QStringLiteral("https://vezuzi.example/")))), expected);
        QCOMPARE(awaitTask(navigation->isKaringInstalled()), expected);
        // Both calls reach the launcher in each row, so a failure of the first doesn't make the
        // client give up on the second.
        QCOMPARE(launcher.calls.size(), std::size_t(2));
        // The probe uses canLaunch, and with an address that openUri() refuses:
        // isKaringInstalled() doesn't put it through that filter.
        QCOMPARE(ScriptedLauncher::describe(launcher.calls[1]), QStringLiteral("canLaunch karing://connect"));
    }

    void answersFalseWhenNoLauncherIsThere() {
        toolkit::QtTaskRunner runner;
        toolkit::MessengerHub hub(runner);
        // No handler is set on the host side. Both calls still have to finish with false, since a
        // client that waited for a reply would never return to its caller.
        PlatformExternalNavigation navigation(hub.appSide());
        QVERIFY(!awaitTask(navigation.openUri(QUrl(QStringLiteral("https://vezuzi.example/")))));
        QVERIFY(!awaitTask(navigation.isKaringInstalled()));
    }

    void downloadPageIsASafeAddress() {
        ScriptedLauncher launcher;
        const QUrl page = launcher.navigation()->karingDownloadUri();
        QCOMPARE(page.toString(), QString::fromUtf8(quorix::build_settings::karingDownloadPage.data(),
                                                    qsizetype(quorix::build_settings::karingDownloadPage.size())));
        // Otherwise the download button would silently do nothing.
        QVERIFY(isSafeExternalUri(page));
    }

    void qmlOpensProbesAndBuilds() {
        ScriptedLauncher launcher;
        // Declared before the engine, so it is still there when the engine that refers to it is
        // destroyed.
        ExternalNavigationObject object(launcher.navigation());
        QCoro::Qml::registerTypes();
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("navigation"), &object);
        QQmlComponent component(&engine);
        // The script starts its three calls without waiting for one another. The http one has to
        // settle with false as well, not stay open.
        component.setData(R"(
            import QtQml
            QtObject {
                property var opened
                property var installed
                property var refused
                property string importUri: navigation.buildKaringImportUri('https://sub.example/k?a=1&b=2')
                property string downloadPage: navigation.karingDownloadUri
                Component.onCompleted: {
                    navigation.openUri(importUri).then(function(ok) { opened = ok })
                    navigation.isKaringInstalled().then(function(ok) { installed = ok })
                    navigation.openUri('http://vezuzi.example/').then(function(ok) { refused = ok })
                }
            })",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        // All three have to be settled first: an undefined value also converts to false, so the
        // check of refused could pass before its answer came.
        QVERIFY(waitUntil([&] {
            return root->property("opened").isValid() && root->property("installed").isValid() &&
                   root->property("refused").isValid();
        }));
        QCOMPARE(root->property("opened").toBool(), true);
        QCOMPARE(root->property("installed").toBool(), true);
        QCOMPARE(root->property("refused").toBool(), false);
        QCOMPARE(root->property("importUri").toString(),
                 QStringLiteral("karing://install-config?url=https%3A%2F%2Fsub.example%2Fk%3Fa%3D1%26b%3D2"
                                "&name=Quorix%20Vezuzi%20Vizidu"));
        QCOMPARE(QUrl(root->property("downloadPage").toString()), object.navigation().karingDownloadUri());
        // Three requests from QML make two calls at the launcher, the launch and the probe. The
        // http address was refused before the channel.
        QCOMPARE(launcher.calls.size(), std::size_t(2));
    }

    void aCallOutlivesTheQmlObject() {
        ScriptedLauncher launcher;
        launcher.answer = ScriptedLauncher::Answer::held;
        auto navigation = launcher.navigation();
        // The weak pointer watches the client without keeping it alive; after the move below the
        // test itself holds no strong one.
        const std::weak_ptr<PlatformExternalNavigation> watched = navigation;
        auto object = std::make_unique<ExternalNavigationObject>(std::move(navigation));
        QCoro::QmlTask pending = object->openUri(QStringLiteral("https://vezuzi.example/"));
        // The object may go only once the call has reached the launcher; any earlier, the test
        // wouldn't cover a call in progress.
        QVERIFY(waitUntil([&] { return launcher.held.size() == 1; }));

        // The screen went away with its object while the launcher works: the
        // call keeps the channel client until the answer has landed.
        object.reset();
        QVERIFY(!watched.expired());
        launcher.held.front()->success(true);
        // Once answered, the call has to let go of the client, or each closed screen could leave
        // one behind. The release comes through the event loop, so it is waited for.
        QVERIFY(waitUntil([&] { return watched.expired(); }));
    }
};

QTEST_GUILESS_MAIN(ExternalNavigationTest)
#include "external_navigation_test.moc"
