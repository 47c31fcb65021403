// The URL launcher plug-in reached from the application side as the
// application reaches it, on the real messenger. Opening goes through
// QDesktopServices to handlers the test installs, so nothing is really
// started; the look-up of registered handlers runs the real xdg-mime
// against a private XDG tree.
#include "plugins/url_launcher_plugin.h"
#include "plugins/url_scheme_handlers.h"

#include "external_navigation.h"

#include "tests/support/await_task.h"
#include "toolkit/qt_task_runner.h"

#include <QDeadlineTimer>
#include <QDesktopServices>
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

// Receives what QDesktopServices is asked to open, per scheme.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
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

// Every scheme a refused address of the test could open.
const QStringList kWatchedSchemes{QStringLiteral("https"),  QStringLiteral("karing"), QStringLiteral("http"),
                                  QStringLiteral("mailto"), QStringLiteral("file"),   QStringLiteral("quorix"),
                                  QStringLiteral("javascript")};

}  // namespace

class UrlLauncherPluginTest : public QObject {
    Q_OBJECT

    toolkit::QtTaskRunner _runner;
    std::unique_ptr<toolkit::MessengerHub> _hub;
    std::unique_ptr<quorix::host::UrlLauncherPlugin> _plugin;
    std::map<QString, std::unique_ptr<OpenedUrls>> _opened;

    QList<QUrl> allOpened() const {
        QList<QUrl> all;
        for (const auto& [scheme, opened] : _opened) all += opened->urls;
        return all;
    }

private Q_SLOTS:
    void init() {
        _hub = std::make_unique<toolkit::MessengerHub>(_runner);
        _plugin = std::make_unique<quorix::host::UrlLauncherPlugin>(_hub->hostSide());
        for (const QString& scheme : kWatchedSchemes) {
            auto opened = std::make_unique<OpenedUrls>();
            QDesktopServices::setUrlHandler(scheme, opened.get(), "open");
            _opened[scheme] = std::move(opened);
        }
    }

    void cleanup() {
        for (const QString& scheme : kWatchedSchemes) QDesktopServices::unsetUrlHandler(scheme);
        _opened.clear();
        _plugin.reset();
        _hub.reset();
    }

    void opensHttpsPagesAndKaringImports() {
        PlatformExternalNavigation navigation(_hub->appSide());
        const QUrl page(QStringLiteral("https://vezuzi.example/pay?id=7&sum=1%2B1"));
        const QUrl import = buildKaringImportUri(QStringLiteral("https://sub.example/k?a=1&b=2+3#x"));
        QVERIFY(awaitTask(navigation.openUri(page)));
        QVERIFY(awaitTask(navigation.openUri(import)));

        QCOMPARE(_opened[QStringLiteral("https")]->urls, QList<QUrl>{page});
        QCOMPARE(_opened[QStringLiteral("karing")]->urls.size(), 1);
        // The import address arrives byte for byte, its encoded link intact.
        QCOMPARE(_opened[QStringLiteral("karing")]->urls.front().toString(QUrl::FullyEncoded),
                 import.toString(QUrl::FullyEncoded));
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
        QCOMPARE(allOpened(), QList<QUrl>());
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
        QCOMPARE(allOpened(), QList<QUrl>());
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
        QCOMPARE(allOpened(), QList<QUrl>());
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
