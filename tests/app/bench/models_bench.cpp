// Speed of reading the two largest service answers: a devices overview of
// 1,000 devices and a current-device state of 1,000 nodes, from the JSON
// text as it arrives to the finished records.
#include "models.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Builds the answer as a document and returns its compact text, because parsing that text is part
// of what is measured.
std::string devicesOverviewText(int count) {
    Json items = Json::array();
    for (int i = 0; i < count; ++i) {
        // Each inner pair becomes an object member. Platforms alternate, so item 0 is android and
        // item 1 is windows. The second node has a code but no name, so the reader also meets an
        // absent member.
        items.push_back({{"id", "dev-" + std::to_string(i)},
                         {"label", "Устройство " + std::to_string(i)},
                         {"platform", i % 2 ? "windows" : "android"},
                         {"state", "active"},
                         {"usable", true},
                         {"nodes", {{{"name", "Амстердам"}, {"code", "ams"}}, {{"code", "fra"}}}},
                         {"subscription_url", "https://service.example/sub/" + std::to_string(i)},
                         {"hiddify_url", nullptr}});
    }
    const Json overview = {{"items", items},
                           {"active_count", count},
                           {"trial_used", true},
                           {"has_paid_vizidu", true},
                           {"paid_vizidu",
                            {{"valid_until", "2030-01-01T00:00:00.123456+03:00"}, {"device_limit", 5},
                             {"used_devices", 3}, {"tariff_name", "Месяц"}}},
                           {"subscription", {{"tariff_code", "month"}}}};
    return overview.dump();
}

std::string currentDeviceText(int nodes) {
    Json list = Json::array();
    for (int i = 0; i < nodes; ++i) {
        // Every seventh node from 0 on is not eligible: 0, 7, 14 up to 994, which makes 143 of
        // 1,000.
        list.push_back({{"name", "Узел " + std::to_string(i)},
                        {"code", "node-" + std::to_string(i)},
                        {"eligible", i % 7 != 0},
                        {"priority", i},
                        {"connection",
                         {{"uri", "vless://3f2b8c1e-9d4a-4e6b-8a2c-1b2c3d4e5f60@198.51.100.7:443?security=reality&sni=example.com#node-" +
                                      std::to_string(i)}}}});
    }
    Json suffixes = Json::array();
    // The blanks and capitals give the reader cleaning work: the model fuzz target accepts only
    // trimmed, lower-case suffixes, and at most 256 of them, so 300 entries also go past that
    // limit.
    for (int i = 0; i < 300; ++i) suffixes.push_back(" Domain" + std::to_string(i) + ".RU ");
    const Json state = {{"binding_required", false},
                        {"device", {{"id", "dev-1"}, {"label", "Ноутбук"}, {"platform", "windows"}, {"nodes", list}}},
                        {"candidates", {{{"id", "dev-1"}, {"platform", "windows"}}, {{"id", "dev-2"}, {"platform", "android"}}}},
                        {"revision", "r42"},
                        {"updated_at", "2024-03-01T10:00:00Z"},
                        {"routing", {{"direct_domain_suffixes", suffixes}}}};
    return state.dump();
}

// Parsed into the node-based document, as a large answer that is only read.
void BM_DevicesOverview1000(benchmark::State& state) {
    // Built once ahead of the loop, so making the text is not timed.
    const std::string text = devicesOverviewText(1000);
    for (auto _ : state) {
        // The parsed document is a temporary, so freeing it counts towards the measured time along
        // with parsing and reading.
        const VpnDevicesOverview overview = VpnDevicesOverview::fromJson(jsonMap(JsonTree::parse(text)));
        // Marks the result as used; otherwise the compiler could drop work whose outcome nobody
        // reads.
        benchmark::DoNotOptimize(overview.devices().size());
    }
    // Gives a rate in bytes of JSON text per second. The size counts UTF-8 bytes, so a Cyrillic
    // letter counts as two.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DevicesOverview1000)->Unit(benchmark::kMillisecond);

// The same answer parsed into the insertion-ordered document.
void BM_DevicesOverview1000Ordered(benchmark::State& state) {
    // Same text as the benchmark above, so a difference between the two results comes from the
    // document type.
    const std::string text = devicesOverviewText(1000);
    for (auto _ : state) {
        const VpnDevicesOverview overview = VpnDevicesOverview::fromJson(jsonMap(Json::parse(text)));
        benchmark::DoNotOptimize(overview.devices().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DevicesOverview1000Ordered)->Unit(benchmark::kMillisecond);

// The JSON parser's share of the two figures above.
void BM_DevicesOverview1000ParseOnly(benchmark::State& state) {
    const std::string text = devicesOverviewText(1000);
    // No records are built here; the full benchmark's time minus this one approximates the cost of
    // building them.
    for (auto _ : state) benchmark::DoNotOptimize(JsonTree::parse(text).size());
}
BENCHMARK(BM_DevicesOverview1000ParseOnly)->Unit(benchmark::kMillisecond);

// Counterpart for the insertion-ordered document, to be set against BM_DevicesOverview1000Ordered.
void BM_DevicesOverview1000ParseOnlyOrdered(benchmark::State& state) {
    const std::string text = devicesOverviewText(1000);
    for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text).size());
}
BENCHMARK(BM_DevicesOverview1000ParseOnlyOrdered)->Unit(benchmark::kMillisecond);

void BM_CurrentDeviceState1000Nodes(benchmark::State& state) {
    const std::string text = currentDeviceText(1000);
    for (auto _ : state) {
        const CurrentVpnDeviceState current = CurrentVpnDeviceState::fromJson(jsonMap(Json::parse(text)));
        // The device is optional in this state and is dereferenced unchecked, which relies on
        // currentDeviceText always writing a "device" member.
        benchmark::DoNotOptimize(current.device()->nodes().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CurrentDeviceState1000Nodes)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs the benchmarks registered above during static initialisation. It stays
// outside the unnamed namespace because main must be a global function.
BENCHMARK_MAIN();
