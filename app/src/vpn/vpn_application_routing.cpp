/*
 * Computes the package sets afresh on each call from the built-in identifiers, the custom
 * additions and the user's selection, so the standard identifiers count in both modes.
 */
#include "vpn_application_routing.h"

#include "build_settings.h"

QSet<QString> builtInStandardApplicationPackageIds() {
    QSet<QString> ids;
    for (const std::string_view id : quorix::build_settings::standardApplicationPackageIds) {
        ids.insert(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
    }
    return ids;
}

QSet<QString> VpnApplicationRouting::standardPackageIds() const {
    return builtInStandardApplicationPackageIds().unite(customStandardPackageIds);
}

QSet<QString> VpnApplicationRouting::includedPackageIds() const {
    if (!enabled || mode != VpnApplicationRoutingMode::includeSelected) return {};
    // subtract() changes the set it is called on, hence the copy; selecting {a, b} with b standard
    // gives {a}.
    return QSet<QString>(selectedPackageIds).subtract(standardPackageIds());
}

QSet<QString> VpnApplicationRouting::excludedPackageIds() const {
    if (!enabled || mode != VpnApplicationRoutingMode::excludeSelected) return {};
    return standardPackageIds().unite(selectedPackageIds);
}
