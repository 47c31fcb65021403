// The routing choices of the VPN preferences and the package-id rule that
// decides which application identifiers may reach the tunnel configuration.
#pragma once

class QString;

// How traffic is split between the tunnel and the direct path.
enum class VpnRoutingMode {
    rules,   // listed domain suffixes go outside the tunnel
    global,  // all supported traffic goes through the tunnel
};

// What the per-application list means; the numeric values are stable.
enum class VpnApplicationRoutingMode {
    excludeSelected = 0,  // the listed applications bypass the tunnel
    includeSelected = 1,  // only the listed applications use the tunnel
};

// True when the whole text is an Android-style package identifier: at least
// two dot-separated segments, each an ASCII letter followed by ASCII letters,
// digits or underscores. Case-sensitive; no white space anywhere.
bool isValidAndroidPackageId(const QString& packageId);
