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
// EmbeddedVpnConfigException with one of the three messages above.
nlohmann::ordered_json _parseOutbound(std::string_view link, std::string_view tag);

nlohmann::ordered_json _vless(const ShareLinkUri& uri, std::string_view tag);
nlohmann::ordered_json _trojan(const ShareLinkUri& uri, std::string_view tag);
nlohmann::ordered_json _shadowsocks(const ShareLinkUri& uri, std::string_view tag);
nlohmann::ordered_json _hysteria2(const ShareLinkUri& uri, std::string_view tag);
nlohmann::ordered_json _tuic(const ShareLinkUri& uri, std::string_view tag);
// Takes the whole trimmed link: its body is Base64 of a JSON object.
nlohmann::ordered_json _vmess(std::string_view link, std::string_view tag);

// The TLS object built from the query keys sni, allowInsecure, fp, pbk, sid.
nlohmann::ordered_json _tls(const ShareLinkUri& uri);
// Adds tls (when security asks for it or forceTls) and transport (when type
// names one other than tcp) to a VLESS or Trojan outbound.
void _addTlsAndTransport(nlohmann::ordered_json& outbound, const ShareLinkUri& uri, bool forceTls);

// Base64 in the standard or URL-safe alphabet, padded or not, possibly with
// percent-escapes, decoded to strict UTF-8 text. Throws
// EmbeddedVpnConfigException("Профиль неполный.") on any format error.
std::string _decodeBase64(std::string_view text);

}  // namespace embedded_vpn_config
