// The values the runtime takes for the options a share link names. The
// runtime refuses the whole document for any other, so one such link would
// keep every node from connecting: a link naming one is refused when it is
// read instead. Names are compared as given (callers lower-case them where
// links write them in any case).
#pragma once

#include <cstddef>
#include <string_view>

namespace embedded_vpn_config {

bool isUtlsFingerprint(std::string_view name);
bool isVmessSecurity(std::string_view name);
bool isShadowsocksMethod(std::string_view name);
bool isTuicCongestionControl(std::string_view name);
bool isTuicUdpRelayMode(std::string_view name);

// An X25519 key of 32 bytes in URL-safe Base64 without padding, the only
// form the runtime decodes.
bool isRealityPublicKey(std::string_view key);
// At most 8 bytes in hex.
bool isRealityShortId(std::string_view id);
// A UUID as the runtime reads a TUIC id: 32 hex digits, plain or in
// 8-4-4-4-12 groups, either one also in braces or after "urn:uuid:".
bool isUuid(std::string_view text);

// The key size of a Shadowsocks 2022 method, 0 for the older methods.
std::size_t shadowsocks2022KeyBytes(std::string_view method);
// A 2022 password is one key per hop, joined by ":"; the runtime decodes each
// as padded standard Base64 and takes only the method's own key size.
bool areShadowsocks2022Keys(std::string_view password, std::size_t byteCount);

}  // namespace embedded_vpn_config
