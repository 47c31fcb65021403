#include "embedded_vpn_config_shadowsocks_plugin.h"

#include "embedded_vpn_config_outbound.h"
#include "embedded_vpn_config_text.h"
#include "embedded_vpn_config_uri.h"

#include <optional>
#include <string>
#include <string_view>

namespace embedded_vpn_config {

using nlohmann::ordered_json;

namespace {

[[noreturn]] void fail(const char16_t* message) {
    throw EmbeddedVpnConfigException(QString::fromUtf16(message));
}

// SIP003 plugin options: ";"-separated "key=value" or bare "key", where a
// backslash takes the next character literally. The value of the first
// option named key (empty for a bare key), or nothing.
std::optional<std::string> pluginOption(std::string_view options, std::string_view key) {
    std::string currentKey;
    std::string currentValue;
    bool inValue = false;
    for (std::size_t i = 0; i <= options.size(); ++i) {
        if (i == options.size() || options[i] == ';') {
            if (currentKey == key) {
                return currentValue;
            }
            currentKey.clear();
            currentValue.clear();
            inValue = false;
            continue;
        }
        char c = options[i];
        if (c == '\\' && i + 1 < options.size()) {
            c = options[++i];
        } else if (c == '=' && !inValue) {
            inValue = true;
            continue;
        }
        (inValue ? currentValue : currentKey).push_back(c);
    }
    return std::nullopt;
}

}  // namespace

// The runtime has two plugins built in and checks their modes when it
// builds the outbound.
void addShadowsocksPlugin(ordered_json& outbound, const ShareLinkUri& uri) {
    const std::optional<std::string> plugin = uri.nonEmptyQueryValue("plugin");
    if (!plugin) {
        return;
    }
    const std::size_t semicolon = plugin->find(';');
    const std::string name = lowerText(trimmedText(std::string_view(*plugin).substr(0, semicolon)));
    std::string options = semicolon == std::string::npos ? std::string() : plugin->substr(semicolon + 1);
    const char* runtimeName = nullptr;
    if (name == "obfs-local" || name == "simple-obfs") {
        const std::optional<std::string> mode = pluginOption(options, "obfs");
        if (mode && *mode != "http" && *mode != "tls") {
            fail(unsupportedFormatMessage);
        }
        runtimeName = "obfs-local";
    } else if (name == "v2ray-plugin") {
        // Its v2ray-plugin speaks WebSocket only; and "cert" names a file that
        // the runtime, running as root, would read.
        const std::optional<std::string> mode = pluginOption(options, "mode");
        if ((mode && *mode != "websocket") || pluginOption(options, "cert")) {
            fail(unsupportedFormatMessage);
        }
        runtimeName = "v2ray-plugin";
    } else {
        fail(unsupportedFormatMessage);
    }
    outbound["plugin"] = runtimeName;
    if (!options.empty()) {
        outbound["plugin_opts"] = std::move(options);
    }
}


}  // namespace embedded_vpn_config
