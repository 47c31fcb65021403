// Feeds arbitrary bytes to share-link parsing and to the Base64 reader. Any
// failure other than EmbeddedVpnConfigException escapes and is reported as a
// crash, as are sanitizer findings, a broken Base64 round trip and a taken
// link whose document the runtime's option rules refuse.
#include "embedded_vpn_config.h"
#include "embedded_vpn_config_outbound.h"
#include "embedded_vpn_config_text.h"
#include "support/runtime_option_rules.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

using namespace embedded_vpn_config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    bool taken = false;
    try {
        const nlohmann::ordered_json outbound = _parseOutbound(input, "quorix-node-1");
        // The JSON writer throws on text that is not UTF-8, so writing the
        // outbound proves every decoded value is clean text.
        const std::string text = outbound.dump();
        if (outbound.at("tag") != "quorix-node-1" || text.empty()) {
            std::abort();
        }
        taken = true;
    } catch (const EmbeddedVpnConfigException&) {
    }

    // The runtime refuses the whole document for one outbound it cannot
    // take, so every link the reader takes must give a document that passes
    // its rules. A taken link is UTF-8, so it survives the QString.
    if (taken) {
        const QStringList links{QString::fromUtf8(input.data(), static_cast<qsizetype>(input.size()))};
        const std::string config = buildEmbeddedVpnMultiNodeConfig(
            links, {}, false, VpnApplicationRoutingMode::excludeSelected, {QStringLiteral("example.ru")}, true, std::nullopt);
        if (!quorix::testing::RuntimeOptionViolations(nlohmann::json::parse(config)).empty()) {
            std::abort();
        }
    }

    try {
        const std::string decoded = _decodeBase64(input);
        if (!isValidUtf8(decoded)) {
            std::abort();
        }
    } catch (const EmbeddedVpnConfigException&) {
    }

    // Every UTF-8 text survives URL-safe, unpadded encoding and decoding.
    if (isValidUtf8(input)) {
        const QByteArray encoded = QByteArray(input.data(), static_cast<qsizetype>(input.size()))
                                       .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        if (_decodeBase64(encoded.toStdString()) != input) {
            std::abort();
        }
    }
    return 0;
}
