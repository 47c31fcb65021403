#include "embedded_vpn_config_shadowsocks_plugin.h"

#include "embedded_vpn_config_outbound.h"
#include "embedded_vpn_config_text.h"
#include "embedded_vpn_config_uri.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace embedded_vpn_config {

using nlohmann::ordered_json;

namespace {

// One SIP003 option: "name=value", or a bare "name".
struct PluginOption {
    std::string_view name;
    std::optional<std::string_view> value;
};

// SIP003 options, ";"-separated, without escapes: a backslash, an empty
// name or an empty option give nothing (the runtime reads escapes its own
// way and refuses empty names; links with either are vanishingly rare).
std::optional<std::vector<PluginOption>> pluginOptions(std::string_view text) {
    std::vector<PluginOption> options;
    if (text.empty()) {
        return options;
    }
    if (text.find('\\') != std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        const std::string_view option = text.substr(start, end - start);
        const std::size_t equals = option.find('=');
        PluginOption parsed{option.substr(0, equals), std::nullopt};
        if (equals != std::string_view::npos) {
            parsed.value = option.substr(equals + 1);
        }
        if (parsed.name.empty()) {
            return std::nullopt;
        }
        options.push_back(parsed);
        start = end + 1;
    }
    return options;
}

// Whether every option is one the runtime's plugin takes, with a value it
// takes. v2ray-plugin's "cert" is left out on purpose: it names a file the
// runtime, running as root, would read (the elevated helper refuses it too).
bool pluginOptionsFit(const std::vector<PluginOption>& options, bool obfs) {
    for (const PluginOption& option : options) {
        const std::string_view value = option.value.value_or(std::string_view());
        if (obfs) {
            if (option.name == "obfs" ? value != "http" && value != "tls" : option.name != "obfs-host") {
                return false;
            }
        } else if (option.name == "mode") {
            // Its v2ray-plugin speaks WebSocket only.
            if (value != "websocket") {
                return false;
            }
        } else if (option.name == "mux") {
            if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
                return false;
            }
        } else if (option.name != "host" && option.name != "path" && option.name != "tls") {
            return false;
        }
    }
    return true;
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
    const bool obfs = name == "obfs-local" || name == "simple-obfs";
    if (!obfs && name != "v2ray-plugin") {
        failEmbeddedVpnConfig(unsupportedFormatMessage);
    }
    const std::optional<std::vector<PluginOption>> parsed = pluginOptions(options);
    if (!parsed || !pluginOptionsFit(*parsed, obfs)) {
        failEmbeddedVpnConfig(unsupportedFormatMessage);
    }
    const char* runtimeName = obfs ? "obfs-local" : "v2ray-plugin";
    outbound["plugin"] = runtimeName;
    if (!options.empty()) {
        outbound["plugin_opts"] = std::move(options);
    }
}

}  // namespace embedded_vpn_config
