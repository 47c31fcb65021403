// Feeds arbitrary bytes to share-link parsing and to the Base64 reader. Any
// failure other than EmbeddedVpnConfigException escapes and is reported as a
// crash, as are sanitizer findings and a broken Base64 round trip.
#include "embedded_vpn_config_outbound.h"
#include "embedded_vpn_config_text.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace embedded_vpn_config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    try {
        const nlohmann::ordered_json outbound = _parseOutbound(input, "quorix-node-1");
        // The JSON writer throws on text that is not UTF-8, so writing the
        // outbound proves every decoded value is clean text.
        const std::string text = outbound.dump();
        if (outbound.at("tag") != "quorix-node-1" || text.empty()) {
            std::abort();
        }
    } catch (const EmbeddedVpnConfigException&) {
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
