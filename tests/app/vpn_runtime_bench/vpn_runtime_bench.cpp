// Speed of one statistics round trip against the runtime stand-in, and of a
// latency measurement of 1 and of 16 loopback nodes (16 should take about
// ceil(16 / 4) = 4 times one node when the workers really run in parallel).

#include "await_blocking.h"
#include "embedded_vpn_runtime_client.h"
#include "runtime_stub_harness.h"
#include "windows_physical_socket.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <arpa/inet.h>
#include <net/if.h>

#include <benchmark/benchmark.h>

using namespace runtime_stub_test;

namespace {

void snapshotRoundTrip(benchmark::State& state) {
    GreetingNode node;
    auto client = awaitBlocking(WindowsClashRuntimeClient::create());
    StubDocumentOptions options;
    options.nodePorts = {node.port()};
    StubProcess stub(QStringLiteral("run"),
                     QByteArray::fromStdString(client->attachToConfig(stubDocument(options).dump())));
    for (int i = 0; i < 100; ++i) {  // until the stand-in listens
        try {
            awaitBlocking(client->snapshot());
            break;
        } catch (const WindowsRuntimeApiException&) {
            QThread::msleep(20);
        }
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(awaitBlocking(client->snapshot()));
    }
}
BENCHMARK(snapshotRoundTrip)->Unit(benchmark::kMillisecond);

void measureLoopbackNodes(benchmark::State& state) {
    // Every accepted connection is closed at once, like a node server would.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            socket->deleteLater();
        }
    });
    nlohmann::json outbounds = nlohmann::json::array();
    for (int i = 1; i <= state.range(0); ++i) {
        outbounds.push_back({{"tag", "quorix-node-" + std::to_string(i)}, {"server", "127.0.0.1"},
                             {"server_port", server.serverPort()}});
    }
    const std::string document = nlohmann::json{{"outbounds", outbounds}}.dump();
    WindowsPhysicalNodeLatencyProbe probe(WindowsPhysicalSocket([] {
        return std::optional(windows_physical_socket::PhysicalInterface{if_nametoindex("lo"), "lo", htonl(INADDR_LOOPBACK)});
    }));
    for (auto _ : state) {
        benchmark::DoNotOptimize(awaitBlocking(probe.measure(document)));
    }
}
BENCHMARK(measureLoopbackNodes)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
