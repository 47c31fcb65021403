// Tags the connection document gives its outbounds, shared by the builder
// that writes them and the readers of the runtime's answers.
#pragma once

namespace vpn_outbound_tags {

// "quorix-node-" + the node's place (from 1) in the connection's node list.
inline constexpr const char* nodePrefix = "quorix-node-";
// The url-test group that picks the fastest node.
inline constexpr const char* autoGroup = "quorix-auto";
// The selector the route goes through; it points at the group or one node.
inline constexpr const char* routeSelector = "quorix-route";

}  // namespace vpn_outbound_tags
