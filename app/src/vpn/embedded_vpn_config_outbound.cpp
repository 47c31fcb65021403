#include "embedded_vpn_config_outbound.h"

#include "embedded_vpn_config_json.h"
#include "embedded_vpn_config_runtime_values.h"
#include "embedded_vpn_config_shadowsocks_plugin.h"
#include "embedded_vpn_config_text.h"
#include "embedded_vpn_config_transport.h"
#include "embedded_vpn_config_uri.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace embedded_vpn_config {

using nlohmann::ordered_json;

namespace {

// The local resolver of the connection document; node host names are looked
// up outside the tunnel through it.
constexpr const char* bootstrapDnsTag = "bootstrap-dns";

// The runtime reads ports as 16-bit numbers and refuses the whole document
// for one that does not fit.
constexpr std::int64_t maxPort = 65535;

void _requireServer(const ShareLinkUri& uri) {
    if (uri.host.empty() || uri.port <= 0 || uri.port > maxPort) {
        failEmbeddedVpnConfig(unsupportedFormatMessage);
    }
}

ordered_json _base(const ShareLinkUri& uri, const char* type, std::string_view tag) {
    _requireServer(uri);
    ordered_json outbound = objectWithCapacity(10);
    outbound["type"] = type;
    outbound["tag"] = tag;
    outbound["server"] = uri.host;
    outbound["server_port"] = uri.port;
    outbound["domain_resolver"] = bootstrapDnsTag;
    return outbound;
}

// Decoded, trimmed user information that must not be empty.
std::string requiredTrimmedUserInfo(const ShareLinkUri& uri) {
    std::string value = trimmedText(uri.userInfo);
    if (value.empty()) {
        failEmbeddedVpnConfig(incompleteProfileMessage);
    }
    return value;
}

// A decimal integer with an optional sign, nothing else around it.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The VMess payload keys this client reads.
enum VmessKey : std::size_t { vmessAdd, vmessId, vmessPort, vmessScy, vmessAid, vmessTls, vmessSni, vmessAlpn, vmessNet, vmessPath, vmessHost, vmessKeyCount };
constexpr std::array<std::string_view, vmessKeyCount> vmessKeyNames{"add", "id", "port", "scy", "aid", "tls", "sni", "alpn", "net", "path", "host"};

// Deeper than any VMess payload nests: its values are scalars, now and then
// a small object.
constexpr int maxVmessNesting = 32;

// The text form of each key's value (JSON null counts as absent).
using VmessFields = std::array<std::optional<std::string>, vmessKeyCount>;

std::optional<std::size_t> vmessKeyIndex(std::string_view name) {
    for (std::size_t i = 0; i < vmessKeyCount; ++i) {
        if (vmessKeyNames[i] == name) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::string> textOf(const nlohmann::json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.dump();
}

// Reads the payload's top-level scalars in one pass without building a
// document: a payload is parsed for every connect and every measurement.
// A read key that holds an object or array stops the pass (its text form is
// that JSON text), and the caller falls back to a full parse.
class VmessFieldReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    VmessFields fields;
    bool isObject = false;
    bool needsFullParse = false;

    bool null() override { return scalar(std::nullopt); }
    bool boolean(bool value) override { return scalar(std::string(value ? "true" : "false")); }
    bool number_integer(number_integer_t value) override { return scalar(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(std::to_string(value)); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(nlohmann::json(value).dump()); }
    bool string(string_t& value) override { return scalar(std::move(value)); }
    bool binary(binary_t&) override { return true; }  // the JSON reader never produces one
    bool start_object(std::size_t) override { return startContainer(true); }
    bool end_object() override { return endContainer(); }
    bool start_array(std::size_t) override { return startContainer(false); }
    bool end_array() override { return endContainer(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
    bool key(string_t& name) override {
        _currentKey = _depth == 1 ? vmessKeyIndex(name) : std::nullopt;
        return true;
    }

private:
    bool scalar(std::optional<std::string> text) {
        if (_depth == 1 && _currentKey) {
            fields[*_currentKey] = std::move(text);
        }
        return true;
    }
    bool startContainer(bool object) {
        if (_depth == 0) {
            isObject = object;
        } else if (_depth == 1 && _currentKey) {
            needsFullParse = true;
            return false;
        }
        _currentKey.reset();
        ++_depth;
        return true;
    }
    bool endContainer() {
        --_depth;
        return true;
    }

    int _depth = 0;
    std::optional<std::size_t> _currentKey;
};

// The fields of a VMess payload, or nothing when it is not a JSON object.
std::optional<VmessFields> readVmessFields(const std::string& payloadText) {
    VmessFieldReader reader;
    if (nlohmann::json::sax_parse(payloadText, &reader)) {
        return reader.isObject ? std::optional<VmessFields>(std::move(reader.fields)) : std::nullopt;
    }
    if (!reader.needsFullParse) {
        return std::nullopt;
    }
    // The text form of a read key is written by recursion, one call per
    // level: a payload nested deeper than any real one is refused instead of
    // built, or a link nested a few hundred thousand deep would overflow the
    // stack.
    bool tooDeep = false;
    const auto keepShallow = [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > maxVmessNesting) {
            tooDeep = true;
            return false;
        }
        return true;
    };
    const nlohmann::json payload = nlohmann::json::parse(payloadText, keepShallow, false);
    if (tooDeep || !payload.is_object()) {
        return std::nullopt;
    }
    VmessFields fields;
    for (std::size_t i = 0; i < vmessKeyCount; ++i) {
        if (const auto it = payload.find(vmessKeyNames[i]); it != payload.end()) {
            fields[i] = textOf(*it);
        }
    }
    return fields;
}

// Each character of either Base64 alphabet mapped to its standard form;
// "=" maps to itself and everything else to 0.
constexpr std::array<char, 256> standardBase64Chars = [] {
    std::array<char, 256> table{};
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    for (const char c : alphabet) {
        table[static_cast<unsigned char>(c)] = c;
    }
    table['-'] = '+';
    table['_'] = '/';
    return table;
}();

// The value under the first of keys that the link gives (links spell some
// keys in more than one way), an empty value counting as absent.
std::optional<std::string> firstNonEmptyQueryValue(const ShareLinkUri& uri, std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) {
        if (std::optional<std::string> value = uri.nonEmptyQueryValue(key)) {
            return value;
        }
    }
    return std::nullopt;
}

// Links switch certificate checks off under any of three keys; "1" and
// "true" (in any case) do it, anything else leaves the checks on.
bool allowsInsecure(const ShareLinkUri& uri) {
    for (const std::string_view key : {"allowInsecure", "insecure", "allow_insecure"}) {
        if (std::optional<std::string> value = uri.queryValue(key)) {
            const std::string lowered = lowerText(*value);
            if (lowered == "1" || lowered == "true") {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

ordered_json _tls(const ShareLinkUri& uri, TlsFor use, bool peerNamesServer) {
    ordered_json tls = objectWithCapacity(6);
    tls["enabled"] = true;
    std::optional<std::string> serverName = uri.nonEmptyQueryValue("sni");
    if (!serverName && peerNamesServer) {
        serverName = uri.nonEmptyQueryValue("peer");
    }
    if (serverName) {
        tls["server_name"] = std::move(*serverName);
    }
    if (allowsInsecure(uri)) {
        tls["insecure"] = true;
    }
    if (std::vector<std::string> alpn = commaSeparated(uri.queryValue("alpn").value_or(std::string())); !alpn.empty()) {
        tls["alpn"] = std::move(alpn);
    }
    if (use == TlsFor::quic) {
        // uTLS cannot dial QUIC (every connection would fail), and REALITY
        // runs over uTLS only.
        return tls;
    }

    std::optional<std::string> fingerprint = uri.nonEmptyQueryValue("fp");
    if (fingerprint) {
        *fingerprint = lowerText(*fingerprint);
        if (!isUtlsFingerprint(*fingerprint)) {
            failEmbeddedVpnConfig(unsupportedFormatMessage);
        }
    }
    std::optional<std::string> publicKey = uri.nonEmptyQueryValue("pbk");
    std::optional<std::string> shortId = uri.nonEmptyQueryValue("sid");
    if (publicKey) {
        if (!isRealityPublicKey(*publicKey) || (shortId && !isRealityShortId(*shortId))) {
            failEmbeddedVpnConfig(unsupportedFormatMessage);
        }
        // The runtime runs REALITY over uTLS only; without a fingerprint in
        // the link, other clients present Chrome's.
        if (!fingerprint) {
            fingerprint = "chrome";
        }
    }
    if (fingerprint) {
        tls["utls"] = ordered_json{{"enabled", true}, {"fingerprint", std::move(*fingerprint)}};
    }
    if (publicKey) {
        ordered_json reality = objectWithCapacity(3);
        reality["enabled"] = true;
        reality["public_key"] = std::move(*publicKey);
        if (shortId) {
            reality["short_id"] = std::move(*shortId);
        }
        tls["reality"] = std::move(reality);
    }
    return tls;
}

void _addTlsAndTransport(ordered_json& outbound, const ShareLinkUri& uri, bool trojan) {
    const std::optional<std::string> type = uri.nonEmptyQueryValue("type");
    const Network network = networkNamed(type ? lowerText(*type) : std::string());
    const std::optional<std::string> security = uri.queryValue("security");
    const std::string securityLower = security ? lowerText(*security) : std::string();
    if (trojan || network.needsTls || securityLower == "tls" || securityLower == "reality") {
        // The QUIC transport dials QUIC: its TLS takes neither uTLS nor
        // REALITY, and a link that asks for REALITY over it cannot connect.
        const bool quic = network.transport == Transport::quic;
        if (quic && uri.nonEmptyQueryValue("pbk")) {
            failEmbeddedVpnConfig(unsupportedFormatMessage);
        }
        const TlsFor use = quic ? TlsFor::quic : TlsFor::stream;
        outbound["tls"] = _tls(uri, use, trojan);
    }
    if (network.transport != Transport::none) {
        outbound["transport"] = transportObject(
            network.transport,
            {uri.nonEmptyQueryValue("path"), uri.nonEmptyQueryValue("host"), uri.nonEmptyQueryValue("serviceName")});
    }
}

ordered_json _vless(const ShareLinkUri& uri, std::string_view tag) {
    std::string uuid = requiredTrimmedUserInfo(uri);
    ordered_json outbound = _base(uri, "vless", tag);
    outbound["uuid"] = std::move(uuid);
    if (std::optional<std::string> flow = uri.nonEmptyQueryValue("flow")) {
        // Panels write "none" for no flow. The "-udp443" variant only changes
        // what an Xray client lets through; the server is sent plain Vision.
        const std::string name = lowerText(*flow);
        if (name == "xtls-rprx-vision" || name == "xtls-rprx-vision-udp443") {
            outbound["flow"] = "xtls-rprx-vision";
        } else if (name != "none") {
            failEmbeddedVpnConfig(unsupportedFormatMessage);
        }
    }
    _addTlsAndTransport(outbound, uri, false);
    return outbound;
}

ordered_json _trojan(const ShareLinkUri& uri, std::string_view tag) {
    std::string password = requiredTrimmedUserInfo(uri);
    ordered_json outbound = _base(uri, "trojan", tag);
    outbound["password"] = std::move(password);
    _addTlsAndTransport(outbound, uri, true);
    return outbound;
}

ordered_json _shadowsocks(const ShareLinkUri& uri, std::string_view tag) {
    // SIP002 links carry "method:password" either in clear or in Base64; the
    // clear form is recognised by its colon. Not trimmed: a password may
    // begin or end with a blank.
    std::string credentials = uri.userInfo;
    if (credentials.find(':') == std::string::npos) {
        credentials = _decodeBase64(credentials);
    }
    const std::size_t colon = credentials.find(':');
    if (colon == std::string::npos || colon == 0 || colon == credentials.size() - 1) {
        failEmbeddedVpnConfig(incompleteProfileMessage);
    }
    ordered_json outbound = _base(uri, "shadowsocks", tag);
    // The runtime compares method names exactly; links write them in any case.
    std::string method = lowerText(std::string_view(credentials).substr(0, colon));
    std::string password = credentials.substr(colon + 1);
    if (!isShadowsocksMethod(method)) {
        failEmbeddedVpnConfig(unsupportedFormatMessage);
    }
    if (const std::size_t keyBytes = shadowsocks2022KeyBytes(method); keyBytes != 0 && !areShadowsocks2022Keys(password, keyBytes)) {
        failEmbeddedVpnConfig(unsupportedFormatMessage);
    }
    outbound["method"] = std::move(method);
    outbound["password"] = std::move(password);
    addShadowsocksPlugin(outbound, uri);
    return outbound;
}

ordered_json _hysteria2(const ShareLinkUri& uri, std::string_view tag) {
    std::string password = requiredTrimmedUserInfo(uri);
    ordered_json outbound = _base(uri, "hysteria2", tag);
    outbound["password"] = std::move(password);
    outbound["tls"] = _tls(uri, TlsFor::quic);
    if (std::optional<std::string> obfsType = uri.nonEmptyQueryValue("obfs")) {
        // Hysteria's own client reads "plain" as no obfuscation. Salamander is
        // the only one the runtime has, and it refuses one without a password.
        const std::string type = lowerText(*obfsType);
        if (type != "plain") {
            std::optional<std::string> obfsPassword = uri.nonEmptyQueryValue("obfs-password");
            if (type != "salamander" || !obfsPassword) {
                failEmbeddedVpnConfig(unsupportedFormatMessage);
            }
            ordered_json obfs = objectWithCapacity(2);
            obfs["type"] = "salamander";
            obfs["password"] = std::move(*obfsPassword);
            outbound["obfs"] = std::move(obfs);
        }
    }
    return outbound;
}

ordered_json _tuic(const ShareLinkUri& uri, std::string_view tag) {
    const std::string credentials = trimmedText(uri.userInfo);
    const std::size_t firstColon = credentials.find(':');
    // At least two pieces, the first and the last non-empty; the password is
    // everything after the first colon, so it may contain colons itself.
    if (firstColon == std::string::npos || firstColon == 0 || credentials.back() == ':') {
        failEmbeddedVpnConfig(incompleteProfileMessage);
    }
    ordered_json outbound = _base(uri, "tuic", tag);
    std::string uuid = credentials.substr(0, firstColon);
    if (!isUuid(uuid)) {
        failEmbeddedVpnConfig(unsupportedFormatMessage);
    }
    outbound["uuid"] = std::move(uuid);
    outbound["password"] = credentials.substr(firstColon + 1);
    if (std::optional<std::string> control = firstNonEmptyQueryValue(uri, {"congestion_control", "congestion-control"})) {
        std::string name = lowerText(*control);
        if (!isTuicCongestionControl(name)) {
            failEmbeddedVpnConfig(unsupportedFormatMessage);
        }
        outbound["congestion_control"] = std::move(name);
    }
    if (std::optional<std::string> relayMode = firstNonEmptyQueryValue(uri, {"udp_relay_mode", "udp-relay-mode"})) {
        std::string name = lowerText(*relayMode);
        if (!isTuicUdpRelayMode(name)) {
            failEmbeddedVpnConfig(unsupportedFormatMessage);
        }
        outbound["udp_relay_mode"] = std::move(name);
    }
    outbound["tls"] = _tls(uri, TlsFor::quic);
    return outbound;
}

ordered_json _vmess(std::string_view link, std::string_view tag) {
    const std::size_t separator = link.find("://");
    if (separator == std::string_view::npos) {
        failEmbeddedVpnConfig(incompleteProfileMessage);
    }
    const std::string payloadText = _decodeBase64(link.substr(separator + 3));
    std::optional<VmessFields> payload = readVmessFields(payloadText);
    if (!payload) {
        failEmbeddedVpnConfig(incompleteProfileMessage);
    }
    VmessFields& fields = *payload;
    const auto nonEmpty = [&fields](VmessKey key) -> std::optional<std::string>& {
        std::optional<std::string>& value = fields[key];
        if (value && value->empty()) {
            value.reset();
        }
        return value;
    };

    const std::string server = fields[vmessAdd] ? trimmedText(*fields[vmessAdd]) : std::string();
    const std::string uuid = fields[vmessId] ? trimmedText(*fields[vmessId]) : std::string();
    const std::optional<std::int64_t> port = fields[vmessPort] ? parseDecimalInteger(*fields[vmessPort]) : std::nullopt;
    if (server.empty() || uuid.empty() || !port || *port < 1) {
        failEmbeddedVpnConfig(incompleteProfileMessage);
    }
    if (*port > maxPort) {
        failEmbeddedVpnConfig(unsupportedFormatMessage);
    }
    // Payloads spell network names as URI links do, in any case.
    const std::optional<std::string>& networkName = nonEmpty(vmessNet);
    const Network network = networkNamed(networkName ? lowerText(*networkName) : std::string());
    const std::optional<std::string>& securityName = nonEmpty(vmessScy);
    std::string security = securityName ? lowerText(*securityName) : std::string("auto");
    if (!isVmessSecurity(security)) {
        failEmbeddedVpnConfig(unsupportedFormatMessage);
    }

    ordered_json outbound = objectWithCapacity(9);
    outbound["type"] = "vmess";
    outbound["tag"] = tag;
    outbound["server"] = server;
    outbound["server_port"] = *port;
    outbound["uuid"] = uuid;
    outbound["security"] = std::move(security);
    if (fields[vmessAid]) {
        if (const std::optional<std::int64_t> alterId = parseDecimalInteger(*fields[vmessAid])) {
            // Legacy VMess counts alternative ids from 0; a negative or
            // absurdly large count is no profile anyone can connect with.
            if (*alterId < 0 || *alterId > 65535) {
                failEmbeddedVpnConfig(unsupportedFormatMessage);
            }
            outbound["alter_id"] = *alterId;
        }
    }

    // Generators write "tls" for TLS and "none" or nothing for none.
    const std::optional<std::string>& tlsMode = nonEmpty(vmessTls);
    if ((tlsMode && lowerText(*tlsMode) != "none") || network.needsTls) {
        ordered_json tls = objectWithCapacity(3);
        tls["enabled"] = true;
        if (std::optional<std::string>& sni = nonEmpty(vmessSni)) {
            tls["server_name"] = std::move(*sni);
        }
        if (std::vector<std::string> alpn = commaSeparated(fields[vmessAlpn].value_or(std::string())); !alpn.empty()) {
            tls["alpn"] = std::move(alpn);
        }
        outbound["tls"] = std::move(tls);
    }

    if (network.transport != Transport::none) {
        outbound["transport"] = transportObject(network.transport, {nonEmpty(vmessPath), nonEmpty(vmessHost), std::nullopt});
    }
    return outbound;
}

std::string _decodeBase64(std::string_view text) {
    // Normalise to padded standard Base64: URL-safe letters mapped, escapes
    // undone (an escape must name a standard character itself), every
    // character checked, padding verified or added.
    std::string normalized(text.size() + 3, '\0');
    std::size_t length = 0;
    std::size_t paddingStart = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = standardBase64Chars[static_cast<unsigned char>(text[i])];
        if (text[i] == '%') {
            const int high = text.size() - i >= 3 ? hexDigitValue(text[i + 1]) : -1;
            const int low = high >= 0 ? hexDigitValue(text[i + 2]) : -1;
            const char escaped = low >= 0 ? static_cast<char>(high * 16 + low) : '\0';
            c = escaped != '-' && escaped != '_' ? standardBase64Chars[static_cast<unsigned char>(escaped)] : '\0';
            i += 2;
        }
        if (c == '\0' || (c != '=' && paddingStart != std::string::npos)) {
            failEmbeddedVpnConfig(incompleteProfileMessage);
        }
        if (c == '=' && paddingStart == std::string::npos) {
            paddingStart = length;
        }
        normalized[length++] = c;
    }

    if (paddingStart != std::string::npos) {
        if (length % 4 != 0 || length - paddingStart > 2) {
            failEmbeddedVpnConfig(incompleteProfileMessage);
        }
    } else if (length % 4 == 1) {
        failEmbeddedVpnConfig(incompleteProfileMessage);
    } else {
        while (length % 4 != 0) {
            normalized[length++] = '=';
        }
    }

    const auto result = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(normalized.data(), static_cast<qsizetype>(length)),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        failEmbeddedVpnConfig(incompleteProfileMessage);
    }
    std::string decoded(result.decoded.constData(), static_cast<std::size_t>(result.decoded.size()));
    if (!isValidUtf8(decoded)) {
        failEmbeddedVpnConfig(incompleteProfileMessage);
    }
    return decoded;
}

ordered_json _parseOutbound(std::string_view link, std::string_view tag) {
    if (!isValidUtf8(link)) {
        failEmbeddedVpnConfig(unsupportedFormatMessage);
    }
    std::string trimmedStorage;
    const std::string_view trimmed = trimmedView(link, trimmedStorage);
    const std::optional<ShareLinkUri> uri = parseShareLinkUri(trimmed);
    if (!uri) {
        failEmbeddedVpnConfig(unsupportedFormatMessage);
    }
    const std::string& scheme = uri->scheme;
    if (scheme == "vmess") {
        return _vmess(trimmed, tag);
    }
    if (scheme == "vless") {
        return _vless(*uri, tag);
    }
    if (scheme == "trojan") {
        return _trojan(*uri, tag);
    }
    if (scheme == "ss") {
        return _shadowsocks(*uri, tag);
    }
    if (scheme == "hysteria2" || scheme == "hy2") {
        return _hysteria2(*uri, tag);
    }
    if (scheme == "tuic") {
        return _tuic(*uri, tag);
    }
    failEmbeddedVpnConfig(unsupportedSchemeMessage);
}

}  // namespace embedded_vpn_config
