/*
 * Turns a node definition, an endpoint and a pair of credentials into one share link. The node's
 * scheme decides the layout and which credential goes in: vless and vmess carry only the uuid,
 * trojan, shadowsocks and hysteria2 only the password, and tuic both. Nothing is kept between
 * calls.
 */
#include "share_links.h"

#include "crypto_util.h"

#include <nlohmann/json.hpp>

#include <cctype>

namespace demo {
namespace {

// Percent-encodes everything but RFC 3986 unreserved characters.
std::string encodeComponent(const std::string &text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because isalnum accepts no negative values and the shift below must give an index of
  // 0 to 15. The UTF-8 bytes C3 A9 come out as "%C3%A9".
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

}  // namespace

std::string buildShareLink(const NodeDefinition &node, const std::string &host, int port,
                           const NodeCredentials &credentials) {
  const std::string address = host + ":" + std::to_string(port);
  const std::string fragment = "#" + encodeComponent(node.name);
  switch (node.scheme) {
    case NodeScheme::vless:
      return "vless://" + credentials.uuid + "@" + address + "?security=none&type=tcp&encryption=none" + fragment;
    case NodeScheme::vmess: {
      // The name travels inside the JSON here, so this link takes neither the fragment nor
      // percent-encoding. The port is written as a string, and ordered_json keeps the keys in this
      // order.
      const nlohmann::ordered_json payload = {{"v", "2"},    {"ps", node.name}, {"add", host},
                                              {"port", std::to_string(port)}, {"id", credentials.uuid},
                                              {"aid", "0"},  {"scy", "auto"},   {"net", "tcp"},
                                              {"type", "none"}, {"host", ""},  {"path", ""},
                                              {"tls", ""}};
      return "vmess://" + base64Encode(payload.dump());
    }
    case NodeScheme::trojan:
      return "trojan://" + encodeComponent(credentials.password) + "@" + address + "?sni=localhost&type=tcp" +
             fragment;
    case NodeScheme::shadowsocks:
      return "ss://" + base64UrlEncode("chacha20-ietf-poly1305:" + credentials.password) + "@" + address + fragment;
    case NodeScheme::hysteria2:
      return "hysteria2://" + encodeComponent(credentials.password) + "@" + address + "?sni=localhost" + fragment;
    case NodeScheme::tuic:
      return "tuic://" + credentials.uuid + ":" + encodeComponent(credentials.password) + "@" + address +
             "?sni=localhost&congestion_control=bbr" + fragment;
  }
  // A scheme value without a case above gives an empty string.
  return {};
}

}  // namespace demo
