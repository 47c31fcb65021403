// Goals: at least 200,000 links/s; the 1,000-node connection document in at
// most 10 ms and at most three times the time of serialising it once built.
#include "embedded_vpn_config.h"
#include "embedded_vpn_config_outbound.h"

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The machine is shared with other builds; with --benchmark_repetitions the
// fastest run is the figure least disturbed by them.
double fastest(const std::vector<double>& runs) {
    // The vector must not be empty, because min_element would then return end() and the
    // dereference would be invalid.
    return *std::min_element(runs.begin(), runs.end());
}

// A realistic mix: every scheme, the common TLS and transport variants.
std::string mixedLink(int i) {
    const std::string host = "node" + std::to_string(i) + ".vpn.example.com";
    // Ports run from 1000 to 60999, so they stay within the 16-bit range for any non-negative
    // index; i = 9999 gives 10999.
    const std::string port = std::to_string(1000 + i % 60000);
    // Consecutive indices cycle through the seven link shapes, so the mix is the same on each run.
    // Two of the seven are vless, one with reality and one with TLS over ws.
    switch (i % 7) {
    case 0:
        // Adding the index to a twelve-digit base keeps the last UUID group at twelve digits: i =
        // 7 gives 100000000007.
        return "vless://3f6c1c1e-8d2a-4d0e-9a55-" + std::to_string(100000000000 + i) + "@" + host + ":" + port +
               "?encryption=none&security=reality&sni=www.microsoft.com&fp=chrome&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179e30d4fc2&flow=xtls-rprx-vision&type=tcp#Node%20" +
               std::to_string(i);
    case 1:
        // The path is percent-encoded because it carries a query of its own: it decodes to
        // /ws?ed=2048, whose ? and = would otherwise mix with the link's parameters.
        return "vless://3f6c1c1e-8d2a-4d0e-9a55-0123456789ab@" + host + ":" + port +
               "?security=tls&sni=" + host + "&type=ws&path=%2Fws%3Fed%3D2048&host=" + host;
    case 2: {
        // Host and port go into the JSON unescaped, which works because they hold only letters,
        // digits and dots.
        const std::string payload = R"({"v":"2","ps":"node","add":")" + host + R"(","port":")" + port +
                                    R"(","id":"3f6c1c1e-8d2a-4d0e-9a55-0123456789ab","aid":"0","scy":"auto","net":"ws","type":"none","host":")" +
                                    host + R"(","path":"/vm","tls":"tls","sni":")" + host + R"("})";
        return "vmess://" + QByteArray::fromStdString(payload).toBase64().toStdString();
    }
    case 3:
        return "trojan://s3cr3t-" + std::to_string(i) + "@" + host + ":" + port + "?sni=" + host + "&type=grpc&serviceName=tr";
    case 4:
        // The URL-safe alphabet without padding keeps +, / and = out of the part before the @.
        return "ss://" +
               QByteArray("chacha20-ietf-poly1305:pa55-" + QByteArray::number(i))
                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                   .toStdString() +
               "@" + host + ":" + port + "#ss";
    case 5:
        return "hysteria2://pw-" + std::to_string(i) + "@" + host + ":" + port + "?sni=" + host +
               "&obfs=salamander&obfs-password=ob";
    // Takes the one remainder left, 6.
    default:
        return "tuic://3f6c1c1e-8d2a-4d0e-9a55-0123456789ab:pw@" + host + ":" + port + "?sni=" + host +
               "&congestion_control=bbr&alpn=h3";
    }
}

void BM_ParseMixedLinks(benchmark::State& state) {
    std::vector<std::string> links;
    // The links are built before the timed loop, so only parsing is measured.
    for (int i = 0; i < 10'000; ++i) {
        links.push_back(mixedLink(i));
    }
    for (auto _ : state) {
        for (const std::string& link : links) {
            benchmark::DoNotOptimize(embedded_vpn_config::_parseOutbound(link, "quorix-node-1"));
        }
    }
    // One iteration parses the whole list, so the rate counts links rather than passes; 200,000
    // links/s means a pass of 10,000 in 50 ms.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(links.size()));
    state.SetLabel("items/s = links/s");
}
BENCHMARK(BM_ParseMixedLinks)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

QStringList thousandNodes() {
    QStringList links;
    for (int i = 0; i < 1'000; ++i) {
        links.append(QString::fromStdString(mixedLink(i)));
    }
    return links;
}

// Shared by the build benchmark and the serialising one, so that their times refer to the same
// document and can be compared as a ratio.
std::string buildThousandNodeDocument(const QStringList& links) {
    return buildEmbeddedVpnMultiNodeConfig(links, {QStringLiteral("com.whatsapp")}, false,
                                           VpnApplicationRoutingMode::excludeSelected,
                                           {QStringLiteral("yandex.ru"), QStringLiteral("vk.com")}, true, 999);
}

void BM_BuildConnectionDocument1000(benchmark::State& state) {
    const QStringList links = thousandNodes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(buildThousandNodeDocument(links));
    }
}
BENCHMARK(BM_BuildConnectionDocument1000)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// The yardstick: writing the same finished document out once more.
void BM_SerialiseFinishedDocument1000(benchmark::State& state) {
    // Building and parsing happen once, outside the timing. The ordered type keeps the keys in
    // their parsed order, where plain json would sort them.
    const nlohmann::ordered_json document = nlohmann::ordered_json::parse(buildThousandNodeDocument(thousandNodes()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(document.dump());
    }
    // This extra dump runs after the loop and does not count towards the time.
    state.counters["bytes"] = static_cast<double>(document.dump().size());
}
BENCHMARK(BM_SerialiseFinishedDocument1000)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

void BM_BuildMeasurementDocument1000(benchmark::State& state) {
    const QStringList links = thousandNodes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(buildEmbeddedVpnMeasurementConfig(links));
    }
}
BENCHMARK(BM_BuildMeasurementDocument1000)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

}  // namespace

// Defines main, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
