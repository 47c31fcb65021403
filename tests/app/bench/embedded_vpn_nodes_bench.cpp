// Speed of the controller's node list work at 1,000 nodes: the list ordered
// by latency (what the server screen binds to, read after every change) and
// a full synchronisation with a new service list. The controller runs on a
// real messenger; the native side is a small stand-in that reports a state
// and, while "connected", answers the statistics request with latencies for
// nine nodes in ten.
#include "embedded_vpn.h"
#include "support/memory_secure_storage.h"

#include "toolkit/binary_messenger.h"
#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"
#include "toolkit/qt_task_runner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

using quorix::toolkit::EncodableMap;
using quorix::toolkit::EncodableValue;

namespace {

constexpr int kNodes = 1000;

// "quorix-node-N" has a latency unless N is a multiple of ten.
EncodableMap latenciesOfMostNodes() {
    EncodableMap latencies;
    for (int n = 1; n <= kNodes; ++n) {
        if (n % 10 != 0) latencies.emplace("quorix-node-" + std::to_string(n), std::int64_t(20 + (n * 37) % 400));
    }
    return latencies;
}

// The native VPN channels with a fixed state and statistics.
class NativeStandIn {
public:
    NativeStandIn(quorix::toolkit::BinaryMessenger& hostSide, std::string state)
        : _state(std::move(state)),
          _methods(hostSide, MethodChannelEmbeddedVpnPlatform::kChannelName),
          _events(hostSide, MethodChannelEmbeddedVpnPlatform::kEventsChannelName) {
        _methods.setMethodCallHandler([this](const quorix::toolkit::MethodCall& call,
                                             std::unique_ptr<quorix::toolkit::MethodResult> result) {
            if (call.method == "getState") {
                result->success(_state);
            } else if (call.method == "getRuntimeSnapshot") {
                EncodableMap snapshot;
                snapshot.emplace("trafficAvailable", true);
                snapshot.emplace("routeSelectionTag", std::string("quorix-auto"));
                snapshot.emplace("actualOutboundTag", std::string("quorix-node-1"));
                snapshot.emplace("nodeLatencyMs", latenciesOfMostNodes());
                result->success(EncodableValue(std::move(snapshot)));
            } else {
                result->notImplemented();
            }
        });
        quorix::toolkit::StreamHandler handler;
        handler.onListen = [this](const EncodableValue&, std::unique_ptr<quorix::toolkit::EventSink> sink)
            -> std::optional<quorix::toolkit::MethodError> {
            sink->success(_state);
            _sink = std::move(sink);
            return std::nullopt;
        };
        handler.onCancel = [this](const EncodableValue&) -> std::optional<quorix::toolkit::MethodError> {
            _sink.reset();
            return std::nullopt;
        };
        _events.setStreamHandler(std::move(handler));
    }

private:
    std::string _state;
    quorix::toolkit::MethodChannel _methods;
    quorix::toolkit::EventChannel _events;
    std::unique_ptr<quorix::toolkit::EventSink> _sink;
};

struct Rig {
    explicit Rig(const char* nativeState)
        : hub(runner), storage(hub.hostSide()), native(hub.hostSide(), nativeState), controller(hub.appSide()) {}
    quorix::toolkit::QtTaskRunner runner;
    quorix::toolkit::MessengerHub hub;
    quorix::testing::MemorySecureStorageChannel storage;
    NativeStandIn native;
    EmbeddedVpnController controller;
};

// 1,000 options of one device; `variant` changes every code and link, so
// two variants differ in every key and in the configuration.
QList<EmbeddedVpnNodeOption> nodeOptions(int variant) {
    QList<EmbeddedVpnNodeOption> options;
    options.reserve(kNodes);
    for (int i = 0; i < kNodes; ++i) {
        Json node = {{"code", "v" + std::to_string(variant) + "-node-" + std::to_string(i)},
                     {"name", "Узел " + std::to_string(i)},
                     {"eligible", true},
                     {"priority", (i * 7919) % kNodes},
                     {"connection",
                      {{"uri", "vless://3f2b8c1e-9d4a-4e6b-8a2c-1b2c3d4e5f60@198.51.100." + std::to_string(i % 250 + 1) +
                                   ":" + std::to_string(variant ? 8443 : 443) +
                                   "?security=reality&sni=example.com&pbk=KEY&sid=ab#node-" + std::to_string(i)}}}};
        options.append(EmbeddedVpnNodeOption(QStringLiteral("dev-1"), QStringLiteral("Ноутбук"),
                                             CurrentVpnNode::fromJson(node)));
    }
    return options;
}

void runEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) throw std::runtime_error("the controller did not reach the expected state");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// The controller's own ordering, with the latencies its statistics poll brought.
void BM_NodesSortedByPing1000(benchmark::State& state) {
    Rig rig("connected");
    // Taken while the controller still starts up (not connected yet), so the
    // list does not restart a tunnel.
    auto synchronizing = rig.controller.synchronizeAvailableNodes(nodeOptions(0), false);
    if (!synchronizing.isReady()) throw std::logic_error("synchronising while disconnected should not wait");
    runEventsUntil([&] { return rig.controller.runtimeSnapshot().nodeLatencyMs().size() == kNodes - kNodes / 10; });
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.controller.nodesSortedByPing());
    }
    const auto sorted = rig.controller.nodesSortedByPing();
    state.counters["measured"] = static_cast<double>(rig.controller.runtimeSnapshot().nodeLatencyMs().size());
    state.counters["first_latency_ms"] = static_cast<double>(rig.controller.latencyFor(sorted.front()).value_or(-1));
}
BENCHMARK(BM_NodesSortedByPing1000)->Unit(benchmark::kMicrosecond);

// The ordering alone, with the latencies in a hash by selection key.
void BM_SortVpnNodesByPingLookup1000(benchmark::State& state) {
    const QList<EmbeddedVpnNodeOption> nodes = nodeOptions(0);
    QHash<QString, int> latencies;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        if ((i + 1) % 10 != 0) latencies.insert(nodes[i].selectionKey(), 20 + static_cast<int>(((i + 1) * 37) % 400));
    }
    const std::function<std::optional<int>(const EmbeddedVpnNodeOption&)> latencyOf =
        [&latencies](const EmbeddedVpnNodeOption& node) -> std::optional<int> {
        const auto found = latencies.constFind(node.selectionKey());
        return found == latencies.constEnd() ? std::nullopt : std::optional<int>(*found);
    };
    const std::function<qint64(const EmbeddedVpnNodeOption&)> priorityOf = [](const EmbeddedVpnNodeOption& node) {
        return node.node().priority();
    };
    for (auto _ : state) {
        benchmark::DoNotOptimize(sortVpnNodesByPing<EmbeddedVpnNodeOption>(nodes, latencyOf, priorityOf));
    }
}
BENCHMARK(BM_SortVpnNodesByPingLookup1000)->Unit(benchmark::kMicrosecond);

// A new service list each time: every key and link changed.
void BM_SynchronizeAvailableNodes1000(benchmark::State& state) {
    Rig rig("disconnected");
    runEventsUntil([&] { return rig.controller.state() == EmbeddedVpnState::disconnected; });
    const QList<EmbeddedVpnNodeOption> lists[2] = {nodeOptions(0), nodeOptions(1)};
    int changes = 0;
    QObject::connect(&rig.controller, &EmbeddedVpnController::changed, [&changes] { ++changes; });
    int turn = 0;
    for (auto _ : state) {
        auto synchronizing = rig.controller.synchronizeAvailableNodes(lists[turn], false);
        turn ^= 1;
        benchmark::DoNotOptimize(synchronizing.isReady());
    }
    // Every call must have been a visible change, handled without waiting.
    if (changes != static_cast<int>(state.iterations())) state.SkipWithError("a call saw no change");
}
BENCHMARK(BM_SynchronizeAvailableNodes1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
