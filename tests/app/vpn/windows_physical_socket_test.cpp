// The latency probe against real loopback listeners, with loopback standing
// in for the physical interface.

#include "await_blocking.h"
#include "windows_physical_socket.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

using runtime_stub_test::awaitBlocking;
using windows_physical_socket::PhysicalInterface;

namespace {

// The address is stored in network byte order, hence htonl.
PhysicalInterface loopback() { return {if_nametoindex("lo"), "lo", htonl(INADDR_LOOPBACK)}; }

// The interface comes from a callback, which lets a test supply loopback here or no interface at
// all. The default timeout leaves ample room for a local handshake; the test with a silent node
// passes a shorter one.
WindowsPhysicalNodeLatencyProbe loopbackProbe(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    return WindowsPhysicalNodeLatencyProbe(WindowsPhysicalSocket([] { return std::optional(loopback()); }, timeout));
}

class CountingListener : public QObject {
public:
    CountingListener() {
        // Port 0 lets the system pick a free port, which port() reports afterwards.
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is drained each
            // time; taking a single socket per signal could leave the count short.
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                ++accepted;
                socket->deleteLater();
            }
        });
    }
    quint16 port() const { return _server.serverPort(); }
    // Grows only while the event loop delivers newConnection, so tests that expect a certain count
    // wait for it with QTRY_COMPARE instead of reading it straight after a measurement.
    int accepted = 0;

private:
    QTcpServer _server;
};

// A listener whose accept queue is full: further handshakes are never
// answered, as with a node that drops packets.
class SilentListener {
public:
    SilentListener() {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(_listener, 0);
        // Binding to port 0 leaves the chosen port unknown, so it is read back once the socket is
        // bound. The call also writes the port into address, which the filler connections below
        // then use.
        socklen_t length = sizeof(address);
        getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
        // Nothing ever accepts on this listener, so with a backlog of 0 a few connections are
        // enough to fill its queue. The fillers are non-blocking because a connect that finds the
        // queue full would otherwise hang the constructor.
        for (int& filler : _fillers) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        }
        // Gives the filler handshakes time to occupy the queue before a probe connects; a probe
        // arriving earlier could take a free place and succeed.
        QTest::qWait(100);
    }
    ~SilentListener() {
        for (int filler : _fillers) {
            ::close(filler);
        }
        ::close(_listener);
    }
    quint16 port() const { return _port; }

private:
    int _listener = -1;
    int _fillers[4]{};
    quint16 _port = 0;
};

// Builds a configuration with one outbound per given tag and port, in that order, followed by a
// block and a direct outbound. Those two are not nodes, so a result count equal to the number of
// nodes also shows that they were passed over.
std::string measurementDocument(const std::vector<std::pair<std::string, quint16>>& nodes) {
    nlohmann::ordered_json outbounds = nlohmann::ordered_json::array();
    for (const auto& [tag, port] : nodes) {
        outbounds.push_back({{"type", "vless"}, {"tag", tag}, {"server", "127.0.0.1"}, {"server_port", port}, {"uuid", "u"}});
    }
    outbounds.push_back({{"type", "block"}, {"tag", "quorix-measurement-sentinel"}});
    outbounds.push_back({{"type", "direct"}, {"tag", "direct"}});
    return nlohmann::ordered_json{{"inbounds", nlohmann::ordered_json::array()}, {"outbounds", outbounds}}.dump();
}

// Keeps three outcomes apart: a number for a measured node, no value for a node that was tried
// without success, and -1 for a tag that is missing from the results.
std::optional<int> resultFor(const WindowsNodeLatencyResults& results, const QString& tag) {
    for (const auto& [key, value] : results) {
        if (key == tag) {
            return value;
        }
    }
    return -1;  // not reported at all
}

}  // namespace

class WindowsPhysicalSocketTest : public QObject {
    Q_OBJECT

private slots:
    void parseTargetsKeepsOnlyMeasurableNodes() {
        // The port may be a number or a string of digits, and 1080.9 is cut to 1080. The values 0
        // and 65536 lie just outside the valid range, "80a" is not wholly digits, and true is not
        // a number. The tag must be "quorix-node-" followed by digits only, so "6x" and an empty
        // suffix both fail. An unusable entry, even a bare string, is skipped without affecting
        // its neighbours.
        const std::string document = R"({"outbounds":[
            {"tag":"quorix-node-1","server":"a.example","server_port":443},
            {"tag":"quorix-node-2","server":"b.example","server_port":"8443"},
            {"tag":"quorix-node-3","server":"c.example","server_port":1080.9},
            {"tag":"quorix-node-4","server":"d.example","server_port":0},
            {"tag":"quorix-node-5","server":"e.example","server_port":65536},
            {"tag":"quorix-node-6x","server":"f.example","server_port":1},
            {"tag":"quorix-node-","server":"g.example","server_port":1},
            {"tag":"quorix-node-8","server":"","server_port":1},
            {"tag":"quorix-node-9","server_port":1},
            {"tag":"quorix-node-10","server":"j.example","server_port":"80a"},
            {"tag":"quorix-auto","server":"k.example","server_port":1},
            "quorix-node-12",
            {"tag":"quorix-node-13","server":"m.example","server_port":true}
        ]})";
        const std::vector<WindowsNodeLatencyTarget> expected{
            {QStringLiteral("quorix-node-1"), QStringLiteral("a.example"), 443},
            {QStringLiteral("quorix-node-2"), QStringLiteral("b.example"), 8443},
            {QStringLiteral("quorix-node-3"), QStringLiteral("c.example"), 1080},
        };
        // The vectors are compared element by element, so the targets must also keep the order of
        // the document.
        QVERIFY(WindowsPhysicalNodeLatencyProbe::parseTargets(document) == expected);
        // An object whose "outbounds" is missing or is not an array simply has no targets. The
        // exception further down is kept for text that is not JSON or whose top level is not an
        // object.
        QVERIFY(WindowsPhysicalNodeLatencyProbe::parseTargets(R"({"outbounds":{}})").empty());
        QVERIFY(WindowsPhysicalNodeLatencyProbe::parseTargets("{}").empty());
        for (const char* refused : {"[]", "nonsense", "\"text\""}) {
            QVERIFY_THROWS_EXCEPTION(WindowsLatencyFormatException, WindowsPhysicalNodeLatencyProbe::parseTargets(refused));
        }
    }

    void measuresAcceptingRefusingAndSilentNodes() {
        CountingListener accepting;
        SilentListener silent;
        quint16 refusedPort = 0;
        {
            QTcpServer closed;  // bound, read, released: nothing listens there now
            closed.listen(QHostAddress::LocalHost, 0);
            refusedPort = closed.serverPort();
        }
        // The silent node can end only by timeout, so a short one keeps this test quick.
        auto probe = loopbackProbe(std::chrono::milliseconds(300));
        const auto results = awaitBlocking(probe.measure(measurementDocument({
            {"quorix-node-1", accepting.port()},
            {"quorix-node-2", refusedPort},
            {"quorix-node-3", silent.port()},
        })));
        QCOMPARE(results.size(), std::size_t(3));
        const auto accepted = resultFor(results, QStringLiteral("quorix-node-1"));
        // Loopback handshakes often take under a millisecond: still at least 1.
        QVERIFY(accepted.has_value() && *accepted >= 1);
        // A refused connection and one that times out look the same in the results: the tag is
        // present without a value.
        QCOMPARE(resultFor(results, QStringLiteral("quorix-node-2")), std::nullopt);
        QCOMPARE(resultFor(results, QStringLiteral("quorix-node-3")), std::nullopt);
        QTRY_COMPARE(accepting.accepted, 3);  // all three attempts, even after a success
    }

    void everyTargetMeasuredOnceWithFourWorkers() {
        std::vector<std::unique_ptr<CountingListener>> listeners;
        std::vector<std::pair<std::string, quint16>> nodes;
        // Five targets are more than four workers can hold at once, so one has to be picked up
        // after another finishes. Three connections per listener then show that no target was
        // skipped, which would give 0, or measured twice, which would give 6.
        for (int i = 1; i <= 5; ++i) {
            listeners.push_back(std::make_unique<CountingListener>());
            nodes.emplace_back("quorix-node-" + std::to_string(i), listeners.back()->port());
        }
        auto probe = loopbackProbe();
        const auto results = awaitBlocking(probe.measure(measurementDocument(nodes)));
        QCOMPARE(results.size(), std::size_t(5));
        for (int i = 1; i <= 5; ++i) {
            // value_or(0) turns a failed measurement into 0, and an unreported tag gives -1, so
            // both fail this check.
            QVERIFY(resultFor(results, QStringLiteral("quorix-node-%1").arg(i)).value_or(0) >= 1);
        }
        for (const auto& listener : listeners) {
            QTRY_COMPARE(listener->accepted, 3);
        }
    }

    void noPhysicalInterfaceLeavesEveryNodeAbsent() {
        // The listener would accept a connection, so an absent latency can come only from the
        // missing interface. The count of 0 at the end shows that the probe does not fall back to
        // an ordinary, unbound connection.
        CountingListener accepting;
        WindowsPhysicalNodeLatencyProbe probe(WindowsPhysicalSocket([] { return std::optional<PhysicalInterface>(); }));
        const auto results = awaitBlocking(probe.measure(measurementDocument({{"quorix-node-1", accepting.port()}})));
        QCOMPARE(results.size(), std::size_t(1));
        QCOMPARE(resultFor(results, QStringLiteral("quorix-node-1")), std::nullopt);
        QCOMPARE(accepting.accepted, 0);
    }

    void oneMeasurementAtATime() {
        CountingListener accepting;
        auto probe = loopbackProbe();
        const auto document = measurementDocument({{"quorix-node-1", accepting.port()}});
        // Started but not yet awaited, so the next call finds this measurement in progress. The
        // probe therefore has to count as busy from the call to measure, not from the moment its
        // result is awaited.
        auto first = probe.measure(document);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, awaitBlocking(probe.measure(document)));
        // The refused call must leave the running measurement alone: it still delivers its one
        // result.
        QCOMPARE(awaitBlocking(std::move(first)).size(), std::size_t(1));
        // Done: the next measurement may start, and a format error clears the flag too.
        QVERIFY_THROWS_EXCEPTION(WindowsLatencyFormatException, awaitBlocking(probe.measure("[]")));
        // Succeeds only if the failed parse just before released the probe; otherwise this call
        // would be refused as a second measurement.
        QCOMPARE(awaitBlocking(probe.measure(document)).size(), std::size_t(1));
        // With no targets the measurement still completes, with an empty result.
        QVERIFY(awaitBlocking(probe.measure(R"({"outbounds":[]})")).empty());
    }
};

// Provides a QCoreApplication without a window system; the listeners' signals and the timed waits
// depend on its event loop.
QTEST_GUILESS_MAIN(WindowsPhysicalSocketTest)
#include "windows_physical_socket_test.moc"
