// The tunnel runtime's configuration documents, built from the nodes' share
// links and the routing choices. Both builders are pure and return compact
// JSON text (UTF-8); the control-API block is left empty for the runtime
// client to fill in.
#pragma once

#include "embedded_vpn_config_exception.h"
#include "vpn_application_routing_model.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

// The connection document. nodeUris are the nodes' links in list order;
// selectedNodeIndex is the 0-based manual choice, or nothing for the
// automatic one. Throws EmbeddedVpnConfigException.
std::string buildEmbeddedVpnMultiNodeConfig(const QStringList& nodeUris,
                                            const QSet<QString>& applicationPackageIds,
                                            bool applicationRoutingEnabled,
                                            VpnApplicationRoutingMode applicationRoutingMode,
                                            const QStringList& directDomainSuffixes,
                                            bool rulesRouting,
                                            std::optional<int> selectedNodeIndex);

// The latency-measurement document: the same node outbounds, each kept under
// test by its own group, and no interface. Throws EmbeddedVpnConfigException.
std::string buildEmbeddedVpnMeasurementConfig(const QStringList& nodeUris);

namespace embedded_vpn_config {

// Trimmed, valid, distinct package ids in code-unit order.
QStringList _normalizedPackageIds(const QSet<QString>& packageIds);

}  // namespace embedded_vpn_config
