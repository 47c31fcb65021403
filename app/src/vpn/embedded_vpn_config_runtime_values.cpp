/*
 * Decides whether option values taken from a link are ones the runtime accepts. Named options are
 * looked up in fixed tables by exact, case-sensitive match, while keys, ids and UUIDs are checked
 * by length and character set without being decoded. For a Shadowsocks 2022 method,
 * shadowsocks2022KeyBytes gives the key size that areShadowsocks2022Keys then needs to check the
 * password. The checks keep no state and report a bad value through their result.
 */
#include "embedded_vpn_config_runtime_values.h"

#include "embedded_vpn_config_text.h"

#include <algorithm>
#include <array>

namespace embedded_vpn_config {

namespace {

bool isAsciiAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

template <std::size_t N>
bool isOneOf(std::string_view value, const std::array<std::string_view, N>& allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// The declared size must equal the number of names, here and in the tables below: a larger one
// would leave empty entries at the end, and isOneOf would then accept an empty name.
constexpr std::array<std::string_view, 15> utlsFingerprints{
    "chrome", "firefox", "edge", "safari", "360", "qq", "ios", "android", "random", "randomized",
    "chrome_psk", "chrome_psk_shuffle", "chrome_padding_psk_shuffle", "chrome_pq", "chrome_pq_psk"};
constexpr std::array<std::string_view, 6> vmessSecurities{"auto", "none", "zero", "aes-128-cfb", "aes-128-gcm", "chacha20-poly1305"};
// A 2022 method added here also needs its size in shadowsocks2022KeyBytes, which otherwise returns
// 0 for it as for an older method.
constexpr std::array<std::string_view, 18> shadowsocksMethods{
    "none", "aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305", "xchacha20-ietf-poly1305",
    "aes-128-ctr", "aes-192-ctr", "aes-256-ctr", "aes-128-cfb", "aes-192-cfb", "aes-256-cfb", "rc4-md5",
    "chacha20-ietf", "xchacha20", "2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305"};
constexpr std::array<std::string_view, 3> tuicCongestionControls{"cubic", "new_reno", "bbr"};
constexpr std::array<std::string_view, 2> tuicUdpRelayModes{"native", "quic"};

// True when text is padded standard Base64 of exactly byteCount bytes.
bool isPaddedBase64Of(std::string_view text, std::size_t byteCount) {
    // Both divisions round up. For 16 bytes this gives 22 data characters out of 24, so two "="
    // must follow; for 32 bytes it gives 43 out of 44, so one.
    const std::size_t dataChars = (byteCount * 8 + 5) / 6;
    const std::size_t totalChars = (byteCount + 2) / 3 * 4;
    if (text.size() != totalChars) {
        return false;
    }
    for (std::size_t i = 0; i < totalChars; ++i) {
        const char c = text[i];
        if (i < dataChars ? !(isAsciiAlphanumeric(c) || c == '+' || c == '/') : c != '=') {
            return false;
        }
    }
    return true;
}

}  // namespace

bool isUtlsFingerprint(std::string_view name) { return isOneOf(name, utlsFingerprints); }
bool isVmessSecurity(std::string_view name) { return isOneOf(name, vmessSecurities); }
bool isShadowsocksMethod(std::string_view name) { return isOneOf(name, shadowsocksMethods); }
bool isTuicCongestionControl(std::string_view name) { return isOneOf(name, tuicCongestionControls); }
bool isTuicUdpRelayMode(std::string_view name) { return isOneOf(name, tuicUdpRelayModes); }

// Exactly 43 characters of that alphabet.
bool isRealityPublicKey(std::string_view key) {
    // 32 bytes are 256 bits, and at 6 bits a character that rounds up to 43.
    return key.size() == 43 &&
           std::all_of(key.begin(), key.end(), [](char c) { return isAsciiAlphanumeric(c) || c == '-' || c == '_'; });
}

// So an even number of at most 16 digits.
bool isRealityShortId(std::string_view id) {
    // An empty id passes, since its length 0 is even and all_of holds for an empty range.
    return id.size() <= 16 && id.size() % 2 == 0 &&
           std::all_of(id.begin(), id.end(), [](char c) { return hexDigitValue(c) >= 0; });
}

bool isUuid(std::string_view text) {
    constexpr std::string_view urnPrefix = "urn:uuid:";
    // The size test keeps front() and back() off empty text. Only one wrapper is removed, so
    // braces around a "urn:uuid:" form fail the length check below.
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, text.size() - 2);
    } else if (text.substr(0, urnPrefix.size()) == urnPrefix) {
        text.remove_prefix(urnPrefix.size());
    }
    const bool grouped = text.size() == 36;
    if (!grouped && text.size() != 32) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Groups of 8, 4, 4 and 4 digits put the dashes at 8, 13, 18 and 23; the 32-digit form may
        // have none.
        const bool dash = grouped && (i == 8 || i == 13 || i == 18 || i == 23);
        if (dash ? text[i] != '-' : hexDigitValue(text[i]) < 0) {
            return false;
        }
    }
    return true;
}

std::size_t shadowsocks2022KeyBytes(std::string_view method) {
    if (method == "2022-blake3-aes-128-gcm") {
        return 16;
    }
    if (method == "2022-blake3-aes-256-gcm" || method == "2022-blake3-chacha20-poly1305") {
        return 32;
    }
    return 0;
}

bool areShadowsocks2022Keys(std::string_view password, std::size_t byteCount) {
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = password.find(':', start);
        if (!isPaddedBase64Of(password.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start),
                              byteCount)) {
            return false;
        }
        if (colon == std::string_view::npos) {
            return true;
        }
        // After a trailing ":" start equals the password's size, which substr still allows; the
        // empty piece then fails for any nonzero byteCount.
        start = colon + 1;
    }
}

}  // namespace embedded_vpn_config
