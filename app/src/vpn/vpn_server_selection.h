// Choosing the server: the node options of this computer's VPN device, the
// key that finds a node again after the service list is refreshed, the
// ordering by measured latency and the quality buckets shown beside it.
#pragma once

#include "models_current_device.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantList>

#include <algorithm>
#include <chrono>
#include <functional>
#include <numeric>
#include <optional>
#include <vector>

// One connectable node of the current VPN device.
class EmbeddedVpnNodeOption {
    Q_GADGET
    Q_PROPERTY(QString deviceId READ deviceId CONSTANT)
    Q_PROPERTY(QString deviceLabel READ deviceLabel CONSTANT)
    Q_PROPERTY(CurrentVpnNode node READ node CONSTANT)
    Q_PROPERTY(QString selectionKey READ selectionKey CONSTANT)

public:
    EmbeddedVpnNodeOption() = default;
    EmbeddedVpnNodeOption(QString deviceId, QString deviceLabel, CurrentVpnNode node);

    const QString& deviceId() const { return _deviceId; }
    const QString& deviceLabel() const { return _deviceLabel; }
    const CurrentVpnNode& node() const { return _node; }
    // Device id, U+001F, node code: the same node of the same device keeps
    // its key when the list is fetched again.
    const QString& selectionKey() const { return _selectionKey; }
    // "EmbeddedVpnNodeOption(<key>)"
    QString toString() const;

    friend bool operator==(const EmbeddedVpnNodeOption& a, const EmbeddedVpnNodeOption& b) {
        return a._selectionKey == b._selectionKey;
    }

private:
    QString _deviceId;
    QString _deviceLabel;
    CurrentVpnNode _node;
    QString _selectionKey;
};

inline size_t qHash(const EmbeddedVpnNodeOption& option, size_t seed = 0) {
    return qHash(option.selectionKey(), seed);
}

Q_DECLARE_METATYPE(EmbeddedVpnNodeOption)

// The usable nodes of the bound device, in service order; empty when there
// is no device state, a binding is still required, or no device is bound.
QList<EmbeddedVpnNodeOption> currentVpnNodeOptions(const std::optional<CurrentVpnDeviceState>& deviceState);

QVariantList toVariantList(const QList<EmbeddedVpnNodeOption>& options);

enum class VpnServerSelectionMode {
    automatic,  // the runtime's URL test picks the node
    manual,     // the user pinned one node
};

struct StoredVpnServerSelection {
    VpnServerSelectionMode mode = VpnServerSelectionMode::automatic;
    std::optional<QString> nodeCode;

    static StoredVpnServerSelection automatic() { return {}; }
    friend bool operator==(const StoredVpnServerSelection&, const StoredVpnServerSelection&) = default;
};

enum class VpnPingQuality {
    fast,         // up to 120 ms
    medium,       // up to 250 ms
    slow,         // above 250 ms
    unavailable,  // not measured, or the node did not answer
};

VpnPingQuality vpnPingQuality(std::optional<int> latencyMs);
// "fast", "medium", "slow", "unavailable": what QML compares against.
QString vpnPingQualityName(VpnPingQuality quality);

// A sorted copy: measured nodes before unmeasured ones, faster first, then
// by the service's priority (smaller first). Each key is read once per node,
// so latencyOf may be a lookup of its own.
template <typename Node>
QList<Node> sortVpnNodesByPing(const QList<Node>& nodes,
                               const std::function<std::optional<int>(const Node&)>& latencyOf,
                               const std::function<qint64(const Node&)>& priorityOf) {
    struct Keys {
        std::optional<int> latency;
        qint64 priority;
    };
    std::vector<Keys> keys;
    keys.reserve(static_cast<std::size_t>(nodes.size()));
    for (const Node& node : nodes) keys.push_back({latencyOf(node), priorityOf(node)});
    std::vector<qsizetype> order(keys.size());
    std::iota(order.begin(), order.end(), qsizetype{0});
    std::stable_sort(order.begin(), order.end(), [&keys](qsizetype left, qsizetype right) {
        const Keys& a = keys[static_cast<std::size_t>(left)];
        const Keys& b = keys[static_cast<std::size_t>(right)];
        if (a.latency.has_value() != b.latency.has_value()) return a.latency.has_value();
        if (a.latency && *a.latency != *b.latency) return *a.latency < *b.latency;
        return a.priority < b.priority;
    });
    QList<Node> sorted;
    sorted.reserve(nodes.size());
    for (const qsizetype index : order) sorted.append(nodes[index]);
    return sorted;
}

// Traffic and connection time as the VPN screen shows them.

// "0 B" .. "1023 B", then kilobytes ("1.0 KB", "9.9 KB", from 10240 bytes
// whole: "10 KB", up to "1024 KB"), then megabytes with one decimal ("1.0 MB",
// "2048.0 MB"); no larger unit. Rounded to nearest, halves up; negative
// counts read as 0.
QString formatVpnBytes(qint64 bytes);
// formatVpnBytes followed by "/s".
QString formatVpnRate(qint64 bytesPerSecond);
// Whole seconds (truncated) as HH:MM:SS, clamped to 00:00:00 .. 99:59:59.
QString formatVpnDuration(std::chrono::milliseconds duration);
