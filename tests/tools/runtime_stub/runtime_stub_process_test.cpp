// The stand-in as the helper and the client meet it: a child process fed on
// standard input, its control API over real HTTP, its URL tests against real
// node listeners.

#include "runtime_stub_harness.h"
#include "../../support/child_sanitizer_logs.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTest>

using namespace runtime_stub_test;

namespace {

// `status` stays 0 when no HTTP answer came, for example while the server is not listening yet,
// and `body` is empty when the answer is not a JSON object. Polling tests rely on both.
struct HttpResult {
    int status = 0;
    QJsonObject body;
};

// Sends one request and blocks until it finishes. The wait runs an event loop in the test's
// thread, which also lets the GreetingNode listeners accept connections meanwhile.
HttpResult call(const QByteArray& verb, quint16 port, const QString& path, const QString& secret,
                const QByteArray& body = {}) {
    QNetworkAccessManager http;
    // Keeps a proxy configured on the machine from catching loopback requests.
    http.setProxy(QNetworkProxy::NoProxy);
    // The path is inserted last on purpose: a "%2D" inside it would look like a placeholder to any
    // later arg() call.
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    // A null secret sends no header at all, while an empty one would still send "Bearer ".
    if (!secret.isNull()) {
        request.setRawHeader("Authorization", "Bearer " + secret.toUtf8());
    }
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = http.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    HttpResult result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return result;
}

// Holds only the given pairs; StubProcess lays them over the system environment.
QProcessEnvironment env(std::initializer_list<std::pair<QString, QString>> values) {
    QProcessEnvironment environment;
    for (const auto& [name, value] : values) {
        environment.insert(name, value);
    }
    return environment;
}

QByteArray text(const nlohmann::ordered_json& json) { return QByteArray::fromStdString(json.dump()); }

// Leaving out `apiPort` gives a document without a control API, which is enough for the `check`
// tests. The selector default stays at quorix-auto.
QByteArray document(QList<quint16> nodePorts, quint16 apiPort = 0, const QString& secret = {}) {
    StubDocumentOptions options;
    options.nodePorts = std::move(nodePorts);
    options.apiPort = apiPort;
    options.secret = secret;
    return text(stubDocument(options));
}

}  // namespace

// Every test that needs a listener declares it before its StubProcess. Locals are destroyed in
// reverse order, so the child has ended before the node it connects to goes away.
class RuntimeStubProcessTest : public QObject {
    Q_OBJECT

private slots:
    void checkAcceptsWellFormedDocument() {
        GreetingNode node;
        StubProcess stub(QStringLiteral("check"), document({node.port()}));
        QCOMPARE(stub.waitForExitCode(5000), 0);
    }

    void checkRejectsWithDecodeMessage() {
        // Valid JSON of the wrong kind, so the rejection comes from the configuration rules and
        // not from the JSON syntax.
        StubProcess stub(QStringLiteral("check"), "[\"not an object\"]");
        QCOMPARE(stub.waitForExitCode(5000), 1);
        QVERIFY(stub.output().toLower().contains("decode config"));
    }

    void checkFailureModeFromEnvironment() {
        GreetingNode node;
        StubProcess stub(QStringLiteral("check"), document({node.port()}),
                         env({{"QUORIX_RUNTIME_STUB_CHECK_FAIL", "FATAL: Vizidu is denied"}}));
        QCOMPARE(stub.waitForExitCode(5000), 1);
        QVERIFY(stub.output().contains("Vizidu is denied"));
    }

    void checkCanBeMadeToHang() {
        GreetingNode node;
        StubProcess stub(QStringLiteral("check"), document({node.port()}),
                         env({{"QUORIX_RUNTIME_STUB_CHECK_HANG", "1"}}));
        // waitForExitCode also returns -1 after a crash, so the state check that follows is what
        // proves the hang. The destructor then ends the child.
        QCOMPARE(stub.waitForExitCode(1000), -1);
        QCOMPARE(stub.process().state(), QProcess::Running);
    }

    // The closed port comes first and becomes quorix-node-1. A group that simply took its first
    // member would choose it, so ending on quorix-node-2 shows that the test results decide.
    void runServesProxiesAndPicksReachableNode() {
        GreetingNode reachable;
        const quint16 closedPort = freeLoopbackPort();
        const quint16 apiPort = freeLoopbackPort();
        StubProcess stub(QStringLiteral("run"),
                         document({closedPort, reachable.port()}, apiPort, "s3cret"));

        // The first round of URL tests runs at start.
        QTRY_VERIFY_WITH_TIMEOUT(
            call("GET", apiPort, "/proxies", "s3cret")
                    .body["proxies"].toObject()["quorix-auto"].toObject()["now"].toString() == "quorix-node-2",
            10000);
        const auto proxies = call("GET", apiPort, "/proxies", "s3cret").body["proxies"].toObject();
        const auto route = proxies["quorix-route"].toObject();
        QCOMPARE(route["now"].toString(), QStringLiteral("quorix-auto"));
        QCOMPARE(route["type"].toString(), QStringLiteral("Selector"));
        // quorix-auto plus the two nodes.
        QCOMPARE(route["all"].toArray().size(), 3);
        const auto reachableHistory = proxies["quorix-node-2"].toObject()["history"].toArray();
        QVERIFY(!reachableHistory.isEmpty());
        // A history entry with delay 0 stands for a failed test, so a success has to report at
        // least 1 even on a very fast loopback.
        QVERIFY(reachableHistory.last().toObject()["delay"].toInt() >= 1);
        const auto closedHistory = proxies["quorix-node-1"].toObject()["history"].toArray();
        QVERIFY(!closedHistory.isEmpty());
        QCOMPARE(closedHistory.last().toObject()["delay"].toInt(), 0);

        // Node 2 is tested by "quorix-auto" and by its probe group in the same
        // round, so at least one greeting came back.
        const auto connections = call("GET", apiPort, "/connections", "s3cret").body;
        // The default greeting is 18 bytes long, so one answered test already brings the total to
        // 18 or more. Later rounds may add to it, hence the lower bound.
        QVERIFY(connections["downloadTotal"].toInteger() >= reachable.greeting().size());
        QVERIFY(connections["uploadTotal"].toInteger() > 0);
        QVERIFY(connections["connections"].isArray());

        // A code of 0 means the child caught SIGTERM and exited by itself; being killed by the
        // signal would give -1.
        QCOMPARE(stub.terminate(), 0);
    }

    void runRequiresTheSecret() {
        GreetingNode node;
        const quint16 apiPort = freeLoopbackPort();
        StubProcess stub(QStringLiteral("run"), document({node.port()}, apiPort, "right"));
        // Polls until the API is up. Only then do the single calls below mean something, as a
        // refused connection would give status 0 instead of 401.
        QTRY_COMPARE_WITH_TIMEOUT(call("GET", apiPort, "/proxies", "right").status, 200, 5000);
        QCOMPARE(call("GET", apiPort, "/proxies", "wrong").status, 401);
        // QString() is null, so this request carries no Authorization header.
        QCOMPARE(call("GET", apiPort, "/connections", QString()).status, 401);
    }

    void refuseSecretModeAnswers401() {
        GreetingNode node;
        const quint16 apiPort = freeLoopbackPort();
        StubProcess stub(QStringLiteral("run"), document({node.port()}, apiPort, "right"),
                         env({{"QUORIX_RUNTIME_STUB_REFUSE_SECRET", "1"}}));
        // The secret is the right one, so the 401 can only come from the environment switch.
        // Before the server listens, the status is 0 and polling goes on.
        QTRY_COMPARE_WITH_TIMEOUT(call("GET", apiPort, "/proxies", "right").status, 401, 5000);
    }

    void putSwitchesSelector() {
        GreetingNode first;
        GreetingNode second;
        const quint16 apiPort = freeLoopbackPort();
        StubProcess stub(QStringLiteral("run"),
                         document({first.port(), second.port()}, apiPort, "k"));
        QTRY_COMPARE_WITH_TIMEOUT(call("GET", apiPort, "/proxies", "k").status, 200, 5000);

        // "%2D" is a hyphen, so the selector is found only if the server decodes the path first.
        // The 204 answer has no body, which is why the new choice is read back separately.
        QCOMPARE(call("PUT", apiPort, "/proxies/quorix%2Droute", "k", R"({"name":"quorix-node-2"})").status, 204);
        QCOMPARE(call("GET", apiPort, "/proxies/quorix-route", "k").body["now"].toString(),
                 QStringLiteral("quorix-node-2"));

        struct Refusal {
            const char* path;
            QByteArray body;
            int status;
        };
        // The first row names an outbound that exists but is not a member of the selector, the
        // second a urltest group, and the last sends a body that is not JSON. Only an unknown path
        // name gives 404.
        const Refusal refusals[] = {
            {"/proxies/quorix-route", R"({"name":"direct"})", 400},   // not a member
            {"/proxies/quorix-auto", R"({"name":"quorix-node-1"})", 400},  // not a selector
            {"/proxies/nowhere", R"({"name":"quorix-node-1"})", 404},
            {"/proxies/quorix-route", "name=quorix-node-1", 400},
        };
        for (const auto& refusal : refusals) {
            QCOMPARE(call("PUT", apiPort, refusal.path, "k", refusal.body).status, refusal.status);
        }
        // No refused request named quorix-node-2, so a change that slipped through would show
        // here.
        QCOMPARE(call("GET", apiPort, "/proxies/quorix-route", "k").body["now"].toString(),
                 QStringLiteral("quorix-node-2"));
    }

    void urlTestsRepeatAtInterval() {
        GreetingNode node;
        const quint16 apiPort = freeLoopbackPort();
        // The override replaces the document's three-minute interval; with that, a third history
        // entry could not appear within the ten-second limit.
        StubProcess stub(QStringLiteral("run"), document({node.port()}, apiPort, "k"),
                         env({{"QUORIX_RUNTIME_STUB_URLTEST_INTERVAL_MS", "100"}}));
        QTRY_VERIFY_WITH_TIMEOUT(call("GET", apiPort, "/proxies/quorix-node-1", "k")
                                         .body["history"].toArray().size() >= 3,
                                 10000);
        // Shows that the entries come from real connections and not just from a repeated timer.
        QVERIFY(node.acceptedCount() >= 3);
    }

    void exitAfterFailureMode() {
        GreetingNode node;
        // The document is valid and the wait is far longer than 200 ms, so code 3 can come only
        // from the requested exit.
        StubProcess stub(QStringLiteral("run"), document({node.port()}, freeLoopbackPort(), "k"),
                         env({{"QUORIX_RUNTIME_STUB_EXIT_AFTER_MS", "200"},
                              {"QUORIX_RUNTIME_STUB_EXIT_MESSAGE", "configure tun interface: access denied"},
                              {"QUORIX_RUNTIME_STUB_EXIT_CODE", "3"}}));
        QCOMPARE(stub.waitForExitCode(5000), 3);
        QVERIFY(stub.output().contains("configure tun interface: access denied"));
    }

    void runRejectsBadDocumentLikeCheck() {
        StubProcess stub(QStringLiteral("run"), R"({"outbounds":[{"type":"selector","tag":"s","outbounds":[]}]})");
        QCOMPARE(stub.waitForExitCode(5000), 1);
        // Stricter than a search: with both channels merged, nothing at all may be printed before
        // the message.
        QVERIFY(stub.output().startsWith("decode config: "));
    }

    void helpNamesEveryFailureVariable() {
        // Started without StubProcess because no document is needed. The sanitizer search of its
        // destructor is therefore repeated here, and the separate channels keep standard output to
        // the help text alone.
        QProcess help;
        help.start(runtimeStubPath(), {QStringLiteral("--help")});
        QVERIFY(help.waitForFinished(5000));
        const std::string report = quorix::testing::SanitizerReportIn(help.readAllStandardError().toStdString());
        QVERIFY2(report.empty(), report.c_str());
        const QByteArray out = help.readAllStandardOutput();
        QVERIFY(out.contains("NEVER creates a network interface"));
        for (const char* name : {"EXIT_AFTER_MS", "EXIT_MESSAGE", "EXIT_CODE", "CHECK_HANG", "CHECK_FAIL",
                                 "REFUSE_SECRET", "REPLY_DELAY_MS", "URLTEST_INTERVAL_MS"}) {
            // The short name is passed as the failure text, so a missing variable is named in the
            // report.
            QVERIFY2(out.contains(QByteArray("QUORIX_RUNTIME_STUB_") + name), name);
        }
    }
};

// Provides the event loop that the sockets and HTTP calls need without requiring a display.
QTEST_GUILESS_MAIN(RuntimeStubProcessTest)
#include "runtime_stub_process_test.moc"
