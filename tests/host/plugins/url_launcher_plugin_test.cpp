// The URL launcher plug-in reached from the application side as the
// application reaches it, on the real messenger. Opening runs the xdg-open
// the test puts first on PATH, which notes what it was given instead of
// opening it; the look-up of registered handlers runs the real xdg-mime
// against a private XDG tree.
#include "plugins/url_launcher_plugin.h"
#include "plugins/url_scheme_handlers.h"

#include "external_navigation.h"

#include "tests/support/await_task.h"
#include "toolkit/qt_task_runner.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>

using quorix::testing::awaitTask;
namespace toolkit = quorix::toolkit;

namespace {

// An xdg-open first on PATH while it lives: it notes each address it is
// given and where its error output goes, prints the complaint the real one
// prints on a desktop without a browser, and exits with the code set last (0 at first).
class RecordingXdgOpen {
public:
    RecordingXdgOpen() {
        const QString script = _folder.filePath(QStringLiteral("xdg-open"));
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write the recording xdg-open");
        file.write(QStringLiteral("#!/bin/sh\n"
                                  "printf '%s\\n' \"$1\" >> '%1'\n"
                                  "readlink /proc/self/fd/2 >> '%2'\n"
                                  "echo \"xdg-open: no method available for opening '$1'\" >&2\n"
                                  "exit $(cat '%3' 2>/dev/null || echo 0)\n")
                       .arg(_folder.filePath(QStringLiteral("opened")), _folder.filePath(QStringLiteral("stderr")),
                            _folder.filePath(QStringLiteral("exit-code")))
                       .toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        _path = qgetenv("PATH");
        qputenv("PATH", _folder.path().toUtf8() + ':' + _path);
    }
    ~RecordingXdgOpen() { qputenv("PATH", _path); }
    RecordingXdgOpen(const RecordingXdgOpen&) = delete;
    RecordingXdgOpen& operator=(const RecordingXdgOpen&) = delete;

    void setExitCode(int code) {
        QFile file(_folder.filePath(QStringLiteral("exit-code")));
        if (file.open(QIODevice::WriteOnly)) file.write(QByteArray::number(code));
    }
    QStringList opened() const { return lines(QStringLiteral("opened")); }
    // Where each run's error output went.
    QStringList errorOutputs() const { return lines(QStringLiteral("stderr")); }

private:
    QStringList lines(const QString& name) const {
        QFile file(_folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QTemporaryDir _folder;
    QByteArray _path;
};

// A desktop of its own for the look-ups: data and configuration folders
// where exactly `schemes` have a default handler. The variables are set
// while it lives and put back afterwards.
class PrivateXdgDesktop {
public:
    explicit PrivateXdgDesktop(const QStringList& schemes) {
        const QString data = _root.filePath(QStringLiteral("data"));
        const QString config = _root.filePath(QStringLiteral("config"));
        QDir().mkpath(data + QStringLiteral("/applications"));
        QDir().mkpath(config);
        QString mimeapps = QStringLiteral("[Default Applications]\n");
        for (const QString& scheme : schemes) {
            const QString desktopFile = QStringLiteral("quorix-test-%1.desktop").arg(scheme);
            write(data + QStringLiteral("/applications/") + desktopFile,
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=Test handler\nExec=/bin/true %u\n"
                                 "MimeType=x-scheme-handler/%1;\n")
                      .arg(scheme));
            mimeapps += QStringLiteral("x-scheme-handler/%1=%2\n").arg(scheme, desktopFile);
        }
        write(config + QStringLiteral("/mimeapps.list"), mimeapps);
        // The system folders are replaced too, so nothing installed on this
        // machine answers for these schemes.
        set("XDG_DATA_HOME", data);
        set("XDG_CONFIG_HOME", config);
        set("XDG_DATA_DIRS", _root.filePath(QStringLiteral("none")));
        set("XDG_CONFIG_DIRS", _root.filePath(QStringLiteral("none")));
    }
    ~PrivateXdgDesktop() {
        for (const auto& [name, value] : _saved) {
            if (value) {
                qputenv(name.constData(), *value);
            } else {
                qunsetenv(name.constData());
            }
        }
    }
    PrivateXdgDesktop(const PrivateXdgDesktop&) = delete;
    PrivateXdgDesktop& operator=(const PrivateXdgDesktop&) = delete;

private:
    static void write(const QString& path, const QString& text) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    void set(const char* name, const QString& value) {
        _saved.emplace(QByteArray(name), qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, value.toUtf8());
    }

    QTemporaryDir _root;
    std::map<QByteArray, std::optional<QByteArray>> _saved;
};

// The look-up's answer, waited for on the event loop.
std::optional<bool> lookUp(const QString& scheme) {
    QObject context;
    std::optional<bool> answer;
    quorix::host::findUrlSchemeHandler(scheme, &context, [&answer](bool registered) { answer = registered; });
    QDeadlineTimer deadline(30'000);
    while (!answer && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return answer;
}

toolkit::EncodableValue urlArguments(const QString& url) {
    toolkit::EncodableMap arguments;
    arguments.emplace("url", url.toStdString());
    return arguments;
}

}  // namespace

class UrlLauncherPluginTest : public QObject {
    Q_OBJECT

    toolkit::QtTaskRunner _runner;
    std::unique_ptr<toolkit::MessengerHub> _hub;
    std::unique_ptr<quorix::host::UrlLauncherPlugin> _plugin;
    std::unique_ptr<RecordingXdgOpen> _xdgOpen;

    QStringList allOpened() const { return _xdgOpen->opened(); }

private Q_SLOTS:
    void init() {
        _hub = std::make_unique<toolkit::MessengerHub>(_runner);
        _plugin = std::make_unique<quorix::host::UrlLauncherPlugin>(_hub->hostSide());
        _xdgOpen = std::make_unique<RecordingXdgOpen>();
    }

    void cleanup() {
        _plugin.reset();
        _hub.reset();
        _xdgOpen.reset();
    }

    void opensHttpsPagesAndKaringImports() {
        PlatformExternalNavigation navigation(_hub->appSide());
        const QUrl page(QStringLiteral("https://vezuzi.example/pay?id=7&sum=1%2B1"));
        const QUrl import = buildKaringImportUri(QStringLiteral("https://sub.example/k?a=1&b=2+3#x"));
        QVERIFY(awaitTask(navigation.openUri(page)));
        QVERIFY(awaitTask(navigation.openUri(import)));

        // The import address arrives byte for byte, its encoded link intact.
        QCOMPARE(allOpened(), (QStringList{page.toString(QUrl::FullyEncoded), import.toString(QUrl::FullyEncoded)}));
    }

    // Without a browser xdg-open fails and names the address on its error
    // output: the answer is false, and what it printed goes nowhere.
    void aFailedOpenIsFalseAndItsComplaintDropped() {
        _xdgOpen->setExitCode(3);
        PlatformExternalNavigation navigation(_hub->appSide());
        const QUrl page(QStringLiteral("https://vezuzi.example/pay?token=secret-token-7"));
        QVERIFY(!awaitTask(navigation.openUri(page)));
        QCOMPARE(allOpened(), QStringList{page.toString(QUrl::FullyEncoded)});
        QCOMPARE(_xdgOpen->errorOutputs(), QStringList{QStringLiteral("/dev/null")});

        _xdgOpen->setExitCode(0);
        QVERIFY(awaitTask(navigation.openUri(page)));
    }

    void noXdgOpenIsFalse() {
        qputenv("PATH", QByteArray("/nonexistent"));
        PlatformExternalNavigation navigation(_hub->appSide());
        QVERIFY(!awaitTask(navigation.openUri(QUrl(QStringLiteral("https://vezuzi.example/pay")))));
    }

    void refusesEverythingButHttpsAndKaring_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("plain http") << "http://vezuzi.example/";
        QTest::newRow("https without host") << "https:///pay";
        QTest::newRow("mailto") << "mailto:support@vezuzi.example";
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("own scheme") << "quorix://open";
        QTest::newRow("javascript") << "javascript:alert(1)";
        QTest::newRow("malformed") << "https://vezuzi.example/%zz";
        QTest::newRow("empty") << "";
    }
    void refusesEverythingButHttpsAndKaring() {
        QFETCH(QString, url);
        // Sent past the application's own check, as a faulty caller would.
        toolkit::AppMethodChannel channel(_hub->appSide(), quorix::host::UrlLauncherPlugin::kChannelName);
        QCOMPARE(awaitTask(channel.invokeMethod("launch", urlArguments(url))), toolkit::EncodableValue(false));
        QCOMPARE(awaitTask(channel.invokeMethod("canLaunch", urlArguments(url))), toolkit::EncodableValue(false));
        QCOMPARE(allOpened(), QStringList());
    }

    void refusesMalformedArguments_data() {
        QTest::addColumn<toolkit::EncodableValue>("arguments");
        QTest::newRow("none") << toolkit::EncodableValue();
        QTest::newRow("text instead of a map") << toolkit::EncodableValue("https://vezuzi.example/");
        QTest::newRow("no url") << toolkit::EncodableValue(toolkit::EncodableMap{{"uri", "https://vezuzi.example/"}});
        QTest::newRow("url not text") << toolkit::EncodableValue(toolkit::EncodableMap{{"url", 7}});
    }
    void refusesMalformedArguments() {
        QFETCH(toolkit::EncodableValue, arguments);
        toolkit::AppMethodChannel channel(_hub->appSide(), quorix::host::UrlLauncherPlugin::kChannelName);
        for (const char* method : {"launch", "canLaunch"}) {
            try {
                awaitTask(channel.invokeMethod(method, arguments));
                QFAIL("malformed arguments must be refused");
            } catch (const toolkit::PlatformException& error) {
                QCOMPARE(QString::fromStdString(error.code()), QStringLiteral("bad_args"));
            }
        }
        QVERIFY_THROWS_EXCEPTION(toolkit::MissingPluginException,
                                 awaitTask(channel.invokeMethod("closeWebView", arguments)));
        QCOMPARE(allOpened(), QStringList());
    }

    void findsKaringOnlyWhenItsHandlerIsRegistered() {
        PlatformExternalNavigation navigation(_hub->appSide());
        {
            const PrivateXdgDesktop desktop({QStringLiteral("karing"), QStringLiteral("http")});
            QVERIFY(awaitTask(navigation.isKaringInstalled()));
            // Registered, but still not an address this launcher deals in.
            toolkit::AppMethodChannel channel(_hub->appSide(), quorix::host::UrlLauncherPlugin::kChannelName);
            QCOMPARE(awaitTask(channel.invokeMethod("canLaunch", urlArguments(QStringLiteral("http://a.example/")))),
                     toolkit::EncodableValue(false));
            QCOMPARE(awaitTask(channel.invokeMethod("canLaunch", urlArguments(QStringLiteral("https://a.example/")))),
                     toolkit::EncodableValue(true));
        }
        {
            const PrivateXdgDesktop desktop({QStringLiteral("http")});
            QVERIFY(!awaitTask(navigation.isKaringInstalled()));
        }
        QCOMPARE(allOpened(), QStringList());
    }

    void looksUpSchemeHandlers() {
        // This machine's own desktop knows nothing of a scheme made up now.
        const QString unknown = QStringLiteral("quorix-test-") + QUuid::createUuid().toString(QUuid::Id128);
        QCOMPARE(lookUp(unknown), std::optional<bool>(false));

        const PrivateXdgDesktop desktop({QStringLiteral("quorix-test-registered")});
        QCOMPARE(lookUp(QStringLiteral("quorix-test-registered")), std::optional<bool>(true));
        QCOMPARE(lookUp(unknown), std::optional<bool>(false));
        // Not scheme names, so never looked up.
        for (const QString& text : {QString(), QStringLiteral("quorix test"), QStringLiteral("1quorix"),
                                    QStringLiteral("quorix-test-registered/x")}) {
            QCOMPARE(lookUp(text), std::optional<bool>(false));
        }
    }

    void anAnswerPendingWhenThePluginGoesIsDropped() {
        const PrivateXdgDesktop desktop({QStringLiteral("karing")});
        PlatformExternalNavigation navigation(_hub->appSide());
        auto probe = navigation.isKaringInstalled();
        // Delivered to the plug-in, whose look-up is still running.
        QCoreApplication::processEvents();
        _plugin.reset();
        QVERIFY(!awaitTask(std::move(probe)));
    }
};

QTEST_MAIN(UrlLauncherPluginTest)
#include "url_launcher_plugin_test.moc"
