// One share link in, one outbound of the runtime's configuration out.
#pragma once

#include "embedded_vpn_config_exception.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace embedded_vpn_config {

struct ShareLinkUri;

// Failure texts of link parsing, shown to the user as they are.
inline constexpr const char16_t* unsupportedFormatMessage = u"Профиль подключения имеет неподдерживаемый формат.";
inline constexpr const char16_t* unsupportedSchemeMessage = u"Этот тип профиля пока не поддерживается встроенным подключением.";
inline constexpr const char16_t* incompleteProfileMessage = u"Профиль неполный.";

// The outbound for a share link of a supported scheme, tagged with tag
// (unchanged). link is UTF-8 and is trimmed first. Throws
// EmbeddedVpnConfigException with one of the three messages above; a link
// holding a value the runtime would refuse (the runtime refuses the whole
// document for one bad outbound) fails with unsupportedFormatMessage.
nlohmann::ordered_json _parseOutbound(std::string_view link, std::string_view tag);

nlohmann::ordered_json _vless(const ShareLinkUri& uri, std::string_view tag);
nlohmann::ordered_json _trojan(const ShareLinkUri& uri, std::string_view tag);
nlohmann::ordered_json _shadowsocks(const ShareLinkUri& uri, std::string_view tag);
nlohmann::ordered_json _hysteria2(const ShareLinkUri& uri, std::string_view tag);
nlohmann::ordered_json _tuic(const ShareLinkUri& uri, std::string_view tag);
// Takes the whole trimmed link: its body is Base64 of a JSON object.
nlohmann::ordered_json _vmess(std::string_view link, std::string_view tag);

// Which TLS settings an outbound can take.
enum class TlsFor {
    stream,  // TCP-based outbounds: uTLS and REALITY too
    quic,    // TUIC, Hysteria2 and the QUIC transport: neither (uTLS cannot dial QUIC)
};

// The TLS object built from the query keys sni (or peer, with
// peerNamesServer, when sni is absent), allowInsecure / insecure /
// allow_insecure, alpn, and for stream also fp, pbk and sid. Throws
// EmbeddedVpnConfigException(unsupportedFormatMessage) for a fingerprint,
// REALITY key or short id the runtime cannot take.
nlohmann::ordered_json _tls(const ShareLinkUri& uri, TlsFor use, bool peerNamesServer = false);
// Adds tls (when security asks for it, the transport needs it or for Trojan,
// which always runs TLS and takes peer as the server name) and transport
// (when type names one other than tcp) to a VLESS or Trojan outbound. Throws
// EmbeddedVpnConfigException(unsupportedFormatMessage) for a transport the
// runtime does not have, and for REALITY (pbk) over the QUIC transport.
void _addTlsAndTransport(nlohmann::ordered_json& outbound, const ShareLinkUri& uri, bool trojan);

// Base64 in the standard or URL-safe alphabet, padded or not, possibly with
// percent-escapes, decoded to strict UTF-8 text. Throws
// EmbeddedVpnConfigException("Профиль неполный.") on any format error.
std::string _decodeBase64(std::string_view text);

}  // namespace embedded_vpn_config
