// The runtime control client against the real runtime stand-in process.

#include "embedded_vpn_config.h"
#include "embedded_vpn_runtime_client.h"
#include "await_blocking.h"
#include "runtime_stub_harness.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

using namespace runtime_stub_test;

namespace {

// One socket descriptor, closed with its owner.
class OwnedSocket {
public:
    // Takes ownership of the descriptor. A negative value from a failed socket() is accepted too,
    // and the destructor then has nothing to close.
    explicit OwnedSocket(int fd) : _fd(fd) {}
    // Leaves -1 in the source, so the descriptor is closed once, by the new owner. The vector of
    // fillers relies on this when it takes sockets in and when it grows.
    OwnedSocket(OwnedSocket&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    // Assigning would first have to close the descriptor already held. Declaring the moves also
    // removes the implicit copies, so two owners cannot end up closing one number.
    OwnedSocket& operator=(OwnedSocket&&) = delete;
    ~OwnedSocket() {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    int fd() const { return _fd; }

private:
    int _fd;
};

// Port and address go in as network byte order, as the socket calls expect. The braces zero the
// remaining bytes of the structure.
sockaddr_in loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A runtime that listens on the API port but has stopped accepting: its
// accept queue is full, so the kernel drops every further connection
// request and a connect to it never completes.
class StalledListener {
public:
    // Reports no error itself: when a step fails the constructor returns early and _full stays
    // false, so a test must check isFull() before it relies on the stall.
    explicit StalledListener(quint16 port) : _listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const sockaddr_in address = loopback(port);
        // A backlog of 0 keeps the accept queue as short as the kernel allows, so that a few
        // connections are enough to fill it.
        if (::bind(_listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(_listener.fd(), 0) != 0) {
            return;
        }
        // Fill the queue until a connect stays pending.
        for (int i = 0; i < 16 && !_full; ++i) {
            // Non-blocking, because a blocking connect would hang right here once the queue is
            // full, which is the very state the loop is looking for.
            OwnedSocket filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            // EINPROGRESS is the normal answer of a non-blocking connect that has not finished.
            // Any other error means the listener cannot be reached, so the loop gives up with
            // _full still false.
            if (::connect(filler.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                errno != EINPROGRESS) {
                return;
            }
            // A socket becomes writable once its connect has ended. If poll returns 0 after 300
            // ms, the connect is still pending and the queue is full; a result of 1 means this
            // filler got a place, and the loop tries another.
            pollfd wait{filler.fd(), POLLOUT, 0};
            _full = ::poll(&wait, 1, 300) == 0;
            // The filler is kept open along with the listener, including the last one whose
            // connect is still pending.
            _fillers.push_back(std::move(filler));
        }
    }
    bool isFull() const { return _full; }

private:
    // Declared first and so destroyed last: the fillers are closed before the listener they are
    // connected to.
    OwnedSocket _listener;
    std::vector<OwnedSocket> _fillers;
    bool _full = false;
};

// A control API that answers each path with a fixed body, status 200, so a
// test can hand the client replies the runtime would never send.
class CannedControlApi {
public:
    // The server lives in the test's own thread, so requests are answered only while that thread's
    // event loop runs, as it does when a test waits for a client call.
    CannedControlApi(quint16 port, QHash<QByteArray, QByteArray> bodies) : _bodies(std::move(bodies)) {
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so they are taken until
            // nextPendingConnection() returns null.
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                // With the socket as context object the handler goes away together with the socket
                // whose reference it passes on.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(*socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Listening fails when the port is taken. The constructor does not report it, which is why
        // the tests check isListening() first.
        _server.listen(QHostAddress::LocalHost, port);
    }
    bool isListening() const { return _server.isListening(); }
    // Takes effect with the next request, so one server can serve a whole table of cases.
    void setBody(const QByteArray& path, const QByteArray& body) { _bodies.insert(path, body); }

private:
    void answer(QTcpSocket& socket) {
        // A request head may arrive in pieces, so the bytes are collected per socket until the
        // blank line that ends the head is there.
        QByteArray& request = _requests[&socket];
        request += socket.readAll();
        if (!request.contains("\r\n\r\n")) {
            return;
        }
        // The second word of the request line: "GET /proxies HTTP/1.1" gives "/proxies". A line
        // without spaces gives an empty path, since value() does not fail on a missing index.
        const QByteArray path = request.split(' ').value(1);
        // The reference named request dies here, so the path has to be copied out before. Removing
        // the entry also keeps old bytes from a later socket that happens to get the same address.
        _requests.remove(&socket);
        // A path without an entry gets an empty body, still with status 200.
        const QByteArray body = _bodies.value(path);
        socket.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the pending bytes have been written, so the reply is not cut short.
        socket.disconnectFromHost();
    }

    QTcpServer _server;
    QHash<QByteArray, QByteArray> _bodies;
    QHash<QTcpSocket*, QByteArray> _requests;
};

std::unique_ptr<WindowsClashRuntimeClient> newClient() { return awaitBlocking(WindowsClashRuntimeClient::create()); }

std::unique_ptr<StubProcess> runStub(const WindowsClashRuntimeClient& client, const nlohmann::ordered_json& document,
                                     const QProcessEnvironment& environment = {}) {
    const std::string configured = client.attachToConfig(document.dump());
    auto stub = std::make_unique<StubProcess>(QStringLiteral("run"), QByteArray::fromStdString(configured),
                                              environment);
    return stub;
}

// One node for each port, in order: the tests address the first as quorix-node-1 and the second as
// quorix-node-2.
nlohmann::ordered_json nodesDocument(QList<quint16> ports) {
    StubDocumentOptions options;
    options.nodePorts = std::move(ports);
    return stubDocument(options);
}

// Polls until the stand-in answers (it starts in a few milliseconds) and its
// first URL-test round has filled the automatic group's choice.
// The first snapshot after the URL tests have run: one node has a measured
// latency (or, when none answers, the group has settled on a member).
VpnRuntimeSnapshot snapshotOnceTested(WindowsClashRuntimeClient& client) {
    // One limit of 10 seconds covers both waiting for the process to answer and waiting for its
    // first test round.
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        try {
            auto snapshot = awaitBlocking(client.snapshot());
            const auto& latencies = snapshot.nodeLatencyMs();
            // A node can be listed without a latency, so the number of entries proves nothing; one
            // of them must hold a value.
            const bool measured = std::any_of(latencies.cbegin(), latencies.cend(),
                                              [](const std::optional<int>& latency) { return latency.has_value(); });
            // When the time is up the last snapshot is returned even if incomplete, and the
            // caller's own comparisons then show what was missing.
            if ((snapshot.actualOutboundTag() && measured) || timer.elapsed() > 10000) {
                return snapshot;
            }
        } catch (const WindowsRuntimeApiException&) {
            // Until the process listens, each snapshot fails. Such failures are swallowed while
            // time is left, and after that the last one is passed on.
            if (timer.elapsed() > 10000) {
                throw;
            }
        }
        QTest::qWait(50);
    }
}

// Turns the outcome into text that can be compared in one line. Only the client's API exception is
// caught; any other exception escapes and fails the test.
QString failureOf(QCoro::Task<VpnRuntimeSnapshot> task) {
    try {
        awaitBlocking(std::move(task));
    } catch (const WindowsRuntimeApiException& error) {
        return error.safeDiagnostic();
    }
    return QStringLiteral("no failure");
}

// The result holds this one variable and none of the test process's own.
QProcessEnvironment env(const QString& name, const QString& value) {
    QProcessEnvironment environment;
    environment.insert(name, value);
    return environment;
}

}  // namespace

// There are no fields: every slot creates its own client, and with it a port and a secret, so the
// tests do not depend on their order.
class EmbeddedVpnRuntimeClientTest : public QObject {
    Q_OBJECT

private slots:
    void createReservesPortAndFreshSecret() {
        const auto first = newClient();
        const auto second = newClient();
        QVERIFY(first->port() > 0 && first->port() < 65536);
        QCOMPARE(first->secret().size(), 44);
        // 43 characters and one "=" are what 32 bytes take in Base64: 256 bits at 6 per character
        // need 43. The "-" and "_" belong to the URL-safe alphabet.
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}=$")).match(first->secret()).hasMatch());
        QVERIFY(first->secret() != second->secret());
    }

    void attachToConfigKeepsKeyOrderAndReplacesBlock() {
        const auto client = newClient();
        const QString controller = QStringLiteral("\"clash_api\":{\"external_controller\":\"127.0.0.1:%1\",\"secret\":\"%2\"}")
                                       .arg(client->port())
                                       .arg(client->secret());
        struct Case {
            const char* input;
            QString expected;
        };
        // The three cases are an existing clash_api block, replaced in its place with its
        // neighbour "cache" kept; an "experimental" value that is no object, replaced whole; and a
        // missing "experimental", added at the end.
        const Case cases[] = {
            {R"({"log":{},"experimental":{"clash_api":{"secret":"old"},"cache":1},"route":{}})",
             QStringLiteral("{\"log\":{},\"experimental\":{%1,\"cache\":1},\"route\":{}}").arg(controller)},
            {R"({"log":{},"experimental":"odd","route":{}})",
             QStringLiteral("{\"log\":{},\"experimental\":{%1},\"route\":{}}").arg(controller)},
            {R"({"log":{}})", QStringLiteral("{\"log\":{},\"experimental\":{%1}}").arg(controller)},
        };
        for (const auto& c : cases) {
            // The texts are compared rather than parsed documents, since only that shows a changed
            // key order.
            QCOMPARE(QString::fromStdString(client->attachToConfig(c.input)), c.expected);
        }
        // Valid JSON that is not an object is refused with the same exception as text that does
        // not parse.
        for (const char* refused : {"[]", "[{\"log\":{}}]", "not json", "\"text\""}) {
            QVERIFY_THROWS_EXCEPTION(VpnRuntimeFormatException, client->attachToConfig(refused));
        }
    }

    void snapshotReportsRouteNodesAndTraffic() {
        GreetingNode reachable;
        const auto client = newClient();
        // Nothing listens on the first port, so quorix-node-1 is refused, and quorix-node-2 is the
        // only node that can answer.
        auto stub = runStub(*client, nodesDocument({freeLoopbackPort(), reachable.port()}));
        client->markConnected();

        auto first = snapshotOnceTested(*client);
        // The group moves to the answering node once its first round of
        // tests is complete.
        for (int attempt = 0; attempt < 100 && first.actualOutboundTag() != QStringLiteral("quorix-node-2"); ++attempt) {
            // At most 100 rounds of 50 ms, so about 5 seconds. If the group never moves, the
            // comparison of the tag below fails.
            QTest::qWait(50);
            first = awaitBlocking(client->snapshot());
        }
        QVERIFY(first.trafficAvailable());
        QCOMPARE(first.routeSelectionTag(), std::optional<QString>(QStringLiteral("quorix-auto")));
        QCOMPARE(first.actualOutboundTag(), std::optional<QString>(QStringLiteral("quorix-node-2")));
        QCOMPARE(first.nodeLatencyMs().size(), 2);
        // The refused node's last test recorded delay 0: present, but absent latency.
        QVERIFY(first.nodeLatencyMs().contains(QStringLiteral("quorix-node-1")));
        // value() gives an empty optional for an unknown key as well, so this says something only
        // together with the contains() check before it.
        QCOMPARE(first.nodeLatencyMs().value(QStringLiteral("quorix-node-1")), std::nullopt);
        QVERIFY(first.nodeLatencyMs().value(QStringLiteral("quorix-node-2")).value_or(0) >= 1);
        // The URL tests go through the node, so the total holds at least one greeting even though
        // no application has sent anything.
        QVERIFY(first.downlinkTotalBytes() >= reachable.greeting().size());
        QVERIFY(first.uplinkTotalBytes() > 0);
    }

    void ratesStartAtZeroAndNeverGoNegative() {
        GreetingNode node;
        const auto client = newClient();
        // A test round every 50 ms keeps bytes flowing, so a rate above zero can be expected later
        // without other traffic.
        const auto busy = env(QStringLiteral("QUORIX_RUNTIME_STUB_URLTEST_INTERVAL_MS"), QStringLiteral("50"));
        auto stub = runStub(*client, nodesDocument({node.port()}), busy);
        snapshotOnceTested(*client);
        QTest::qWait(500);

        client->markConnected();
        const auto first = awaitBlocking(client->snapshot());
        // Snapshots were already taken while polling, and traffic went on for 500 ms. A rate of
        // zero here therefore shows that markConnected() drops the earlier sample, while the total
        // goes on counting.
        QCOMPARE(first.uplinkBytesPerSecond(), 0);
        QCOMPARE(first.downlinkBytesPerSecond(), 0);
        QVERIFY(first.downlinkTotalBytes() > 0);

        // Several test rounds (50 ms apart) fall between these two samples.
        QTest::qWait(400);
        const auto second = awaitBlocking(client->snapshot());
        QVERIFY(second.downlinkTotalBytes() > first.downlinkTotalBytes());
        QVERIFY(second.downlinkBytesPerSecond() > 0);
        QVERIFY(second.uplinkBytesPerSecond() > 0);

        // A restarted runtime counts from zero again: the drop is no negative rate.
        const auto before = awaitBlocking(client->snapshot());
        // The old process has to be gone before the next one starts, because both are given the
        // same client's port.
        QCOMPARE(stub->terminate(), 0);
        // Started without the short interval, so its totals remain small against those collected
        // before the restart.
        stub = runStub(*client, nodesDocument({node.port()}));
        const auto after = snapshotOnceTested(*client);
        QVERIFY(after.downlinkTotalBytes() < before.downlinkTotalBytes());
        QCOMPARE(after.uplinkBytesPerSecond(), 0);
        QCOMPARE(after.downlinkBytesPerSecond(), 0);
    }

    void foreignRouteTagsAreAbsent() {
        GreetingNode node;
        auto document = nodesDocument({node.port()});
        for (auto& outbound : document["outbounds"]) {
            if (outbound["tag"] == "quorix-route") {
                // "direct" becomes both a member and the default of the route selector, so the
                // runtime really reports a tag that is neither the automatic group nor a node.
                outbound["outbounds"].push_back("direct");
                outbound["default"] = "direct";
            }
        }
        const auto client = newClient();
        auto stub = runStub(*client, document);
        // snapshotOnceTested() would not do here: it waits for an actual outbound tag, which stays
        // absent in this case, and would use up its 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(failureOf(client->snapshot()) == QStringLiteral("no failure"), 5000);
        const auto snapshot = awaitBlocking(client->snapshot());
        QCOMPARE(snapshot.routeSelectionTag(), std::nullopt);
        QCOMPARE(snapshot.actualOutboundTag(), std::nullopt);
    }

    void selectOutboundSwitchesTheRouteSelector() {
        GreetingNode first;
        GreetingNode second;
        const auto client = newClient();
        auto stub = runStub(*client, nodesDocument({first.port(), second.port()}));
        snapshotOnceTested(*client);

        awaitBlocking(client->selectOutbound(QStringLiteral("quorix-node-2")));
        auto snapshot = awaitBlocking(client->snapshot());
        QCOMPARE(snapshot.routeSelectionTag(), std::optional<QString>(QStringLiteral("quorix-node-2")));
        // With a node chosen by hand the selection and the outbound in use are the same. After the
        // switch back to quorix-auto only the selection is compared, since the group may settle on
        // either node.
        QCOMPARE(snapshot.actualOutboundTag(), std::optional<QString>(QStringLiteral("quorix-node-2")));

        awaitBlocking(client->selectOutbound(QStringLiteral("quorix-auto")));
        snapshot = awaitBlocking(client->snapshot());
        QCOMPARE(snapshot.routeSelectionTag(), std::optional<QString>(QStringLiteral("quorix-auto")));

        // A tag outside the application's own names is refused as a wrong argument, not as a
        // runtime failure.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, awaitBlocking(client->selectOutbound(QStringLiteral("direct"))));
        try {
            // This tag has the form of a node tag but is not in the document, so it is the runtime
            // that refuses it, with status 400.
            awaitBlocking(client->selectOutbound(QStringLiteral("quorix-node-9")));
            QFAIL("unknown member accepted");
        } catch (const WindowsRuntimeApiException& error) {
            QCOMPARE(error.safeDiagnostic(), QStringLiteral("stage=request;class=http_status;status=400"));
        }
    }

    void failuresCarryOnlySafeDiagnostics() {
        GreetingNode node;
        const auto client = newClient();
        {
            // The inner block ends the life of this process, so that the last check finds the
            // client's port without a listener.
            auto stub = runStub(*client, nodesDocument({node.port()}),
                                env(QStringLiteral("QUORIX_RUNTIME_STUB_REFUSE_SECRET"), QStringLiteral("1")));
            // Retried because the first attempts may come before the process listens and then fail
            // as a socket error instead of a 401.
            QTRY_COMPARE_WITH_TIMEOUT(failureOf(client->snapshot()),
                                      QStringLiteral("stage=proxies;class=http_status;status=401"), 5000);
            try {
                awaitBlocking(client->snapshot());
            } catch (const WindowsRuntimeApiException& error) {
                const QString text = QString::fromUtf8(error.what());
                // The exact text is checked first; the two checks after it name what must not
                // leak, the secret and the port.
                QCOMPARE(text, QStringLiteral("WindowsRuntimeApiException(stage=proxies;class=http_status;status=401)"));
                QVERIFY(!text.contains(client->secret()));
                QVERIFY(!text.contains(QString::number(client->port())));
            }
        }
        // Nothing listens any more.
        QCOMPARE(failureOf(client->snapshot()), QStringLiteral("stage=proxies;class=socket"));
    }

    void repliesThatAreNoJsonObjectAreInvalidJson() {
        struct Case {
            QByteArray proxies;
            QByteArray connections;
            QString failure;
        };
        // The proxies reply is judged before the connections reply, so a row about connections
        // needs a valid "{}" for proxies. The last row succeeds on the client that has just failed
        // eight times, so a bad reply leaves nothing behind.
        const Case cases[] = {
            {"not json", "{}", QStringLiteral("stage=proxies;class=invalid_json")},
            {"", "{}", QStringLiteral("stage=proxies;class=invalid_json")},
            {"{\"proxies\":", "{}", QStringLiteral("stage=proxies;class=invalid_json")},
            {"[{\"proxies\":{}}]", "{}", QStringLiteral("stage=proxies;class=invalid_json")},
            {"\"text\"", "{}", QStringLiteral("stage=proxies;class=invalid_json")},
            {"{}", "[]", QStringLiteral("stage=connections;class=invalid_json")},
            {"{}", "null", QStringLiteral("stage=connections;class=invalid_json")},
            // Not text at all: the transport broke, not the runtime's JSON.
            {"{\"proxies\":\"\xff\"}", "{}", QStringLiteral("stage=proxies;class=transport")},
            {"{}", "{}", QStringLiteral("no failure")},
        };
        const auto client = newClient();
        CannedControlApi api(static_cast<quint16>(client->port()), {});
        QVERIFY(api.isListening());
        for (const Case& c : cases) {
            api.setBody("/proxies", c.proxies);
            api.setBody("/connections", c.connections);
            QCOMPARE(failureOf(client->snapshot()), c.failure);
        }
    }

    void connectedDurationRunsFromMarkConnected() {
        const auto client = newClient();
        CannedControlApi api(static_cast<quint16>(client->port()), {{"/proxies", "{}"}, {"/connections", "{}"}});
        QVERIFY(api.isListening());

        // Not connected yet: no time has passed on the connected clock.
        QCOMPARE(awaitBlocking(client->snapshot()).connectedDuration(), std::chrono::milliseconds(0));

        client->markConnected();
        QTest::qWait(1000);
        const auto running = awaitBlocking(client->snapshot()).connectedDuration();
        QVERIFY(running >= std::chrono::milliseconds(1000));

        // Connected again: the clock starts over from zero.
        client->markConnected();
        // Compared with the earlier duration instead of zero, because the request itself takes
        // some time on the new clock.
        QVERIFY(awaitBlocking(client->snapshot()).connectedDuration() < running);
    }

    void connectThatNeverCompletesIsASocketFailure() {
        const auto client = newClient();
        StalledListener stalled(static_cast<quint16>(client->port()));
        // Without a full queue the connect would succeed, and the failure below would be of
        // another class.
        QVERIFY(stalled.isFull());
        // The head limit would call it "timeout"; the connect limit ends first.
        QCOMPARE(failureOf(client->snapshot()), QStringLiteral("stage=proxies;class=socket"));
        try {
            // Switching the outbound goes through the same connect limit; only the stage in the
            // text differs.
            awaitBlocking(client->selectOutbound(QStringLiteral("quorix-auto")));
            QFAIL("a stalled runtime accepted the switch");
        } catch (const WindowsRuntimeApiException& error) {
            QCOMPARE(error.safeDiagnostic(), QStringLiteral("stage=request;class=socket"));
        }
    }

    void slowRuntimeTimesOut() {
        GreetingNode node;
        const auto client = newClient();
        // The process accepts the connection but holds its reply for 6 seconds, so the failure is
        // a timeout and not a socket error.
        auto stub = runStub(*client, nodesDocument({node.port()}),
                            env(QStringLiteral("QUORIX_RUNTIME_STUB_REPLY_DELAY_MS"), QStringLiteral("6000")));
        // Gives the process time to listen; a request sent too early would fail as a socket error.
        QTest::qWait(300);
        QCOMPARE(failureOf(client->snapshot()), QStringLiteral("stage=proxies;class=timeout"));
    }

    void closeAbortsRequestsInFlight() {
        GreetingNode node;
        const auto client = newClient();
        auto stub = runStub(*client, nodesDocument({node.port()}),
                            env(QStringLiteral("QUORIX_RUNTIME_STUB_REPLY_DELAY_MS"), QStringLiteral("3000")));
        QTest::qWait(300);
        QElapsedTimer timer;
        timer.start();
        auto running = client->snapshot();
        // The timer fires while failureOf() is waiting below, with the request under way and the
        // reply still more than two seconds off.
        QTimer::singleShot(200, [&] { client->close(); });
        QCOMPARE(failureOf(std::move(running)), QStringLiteral("stage=proxies;class=transport"));
        // The reply would take 3 seconds, so an end before 2.5 can only come from close().
        QVERIFY(timer.elapsed() < 2500);
        // A closed client stays closed: a new request fails in the same way although the process
        // is still running.
        QCOMPARE(failureOf(client->snapshot()), QStringLiteral("stage=proxies;class=transport"));
    }

    void builtConfigurationRunsInTheStandIn() {
        GreetingNode first;
        GreetingNode second;
        const auto link = [](quint16 port) {
            return QStringLiteral("vless://3f1c2a9e-8d5b-4c7e-9a10-6b2f4e8d1c35@127.0.0.1:%1?security=none&type=tcp").arg(port);
        };
        const std::string built = buildEmbeddedVpnMultiNodeConfig(
            {link(first.port()), link(second.port())}, {}, false, VpnApplicationRoutingMode::excludeSelected,
            {QStringLiteral("example.ru")}, true, std::nullopt);
        const auto client = newClient();
        // The check run judges the built document together with the attached control block, before
        // a process is started with it.
        StubProcess check(QStringLiteral("check"), QByteArray::fromStdString(client->attachToConfig(built)));
        QCOMPARE(check.waitForExitCode(5000), 0);

        auto stub = runStub(*client, nlohmann::ordered_json::parse(built));
        client->markConnected();
        const auto snapshot = snapshotOnceTested(*client);
        QCOMPARE(snapshot.routeSelectionTag(), std::optional<QString>(QStringLiteral("quorix-auto")));
        // Both nodes answer, so either may win. Only the presence of a choice is certain.
        QVERIFY(snapshot.actualOutboundTag().has_value());
        QCOMPARE(snapshot.nodeLatencyMs().size(), 2);
        awaitBlocking(client->selectOutbound(QStringLiteral("quorix-node-1")));
        QCOMPARE(awaitBlocking(client->snapshot()).actualOutboundTag(),
                 std::optional<QString>(QStringLiteral("quorix-node-1")));
    }
};

// An event loop without a GUI is enough for the sockets, timers and processes used here.
QTEST_GUILESS_MAIN(EmbeddedVpnRuntimeClientTest)
#include "embedded_vpn_runtime_client_test.moc"
