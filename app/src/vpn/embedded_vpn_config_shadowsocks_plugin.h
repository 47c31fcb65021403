// The SIP002 "plugin" of a Shadowsocks link as the runtime's own plugin
// options.
#pragma once

#include <nlohmann/json.hpp>

namespace embedded_vpn_config {

struct ShareLinkUri;

// Adds plugin and plugin_opts for the link's "plugin" query
// ("obfs-local;obfs=http;obfs-host=example.com"), nothing without one.
// Throws EmbeddedVpnConfigException(unsupportedFormatMessage) for a plugin
// or mode the runtime does not have built in.
void addShadowsocksPlugin(nlohmann::ordered_json& outbound, const ShareLinkUri& uri);

}  // namespace embedded_vpn_config
