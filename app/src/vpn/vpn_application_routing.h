// The per-application routing choice and the package identifiers it names.
// Identifiers are an Android notion: the Windows program keeps the choice for
// the screens but always forwards it to the tunnel as disabled.
#pragma once

#include "vpn_application_routing_model.h"

#include <QSet>
#include <QString>

// The built-in standard set of this build (a mail application and two
// messengers), the base of the exclusion list.
QSet<QString> builtInStandardApplicationPackageIds();

struct VpnApplicationRouting {
    bool enabled = true;
    VpnApplicationRoutingMode mode = VpnApplicationRoutingMode::excludeSelected;
    // The user's application choice.
    QSet<QString> selectedPackageIds;
    // Additions to the built-in standard set.
    QSet<QString> customStandardPackageIds;

    // The built-in standard set joined with the custom additions.
    QSet<QString> standardPackageIds() const;
    // Only these applications use the tunnel: the selection without the
    // standard identifiers, when enabled in includeSelected mode; else empty.
    QSet<QString> includedPackageIds() const;
    // These applications bypass the tunnel: the standard identifiers and the
    // selection, when enabled in excludeSelected mode; else empty.
    QSet<QString> excludedPackageIds() const;

    bool operator==(const VpnApplicationRouting&) const = default;
};
