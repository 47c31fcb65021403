// Live statistics of the running tunnel, as the runtime's control API (or,
// without a client, the native side) reports them. Immutable; replaced whole.
#pragma once

#include "toolkit/encodable_value.h"

#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <optional>

class VpnRuntimeSnapshot {
    Q_GADGET
    Q_PROPERTY(qint64 connectedDurationMs READ connectedDurationMs CONSTANT)
    Q_PROPERTY(bool trafficAvailable READ trafficAvailable CONSTANT)
    Q_PROPERTY(qint64 uplinkBytesPerSecond READ uplinkBytesPerSecond CONSTANT)
    Q_PROPERTY(qint64 downlinkBytesPerSecond READ downlinkBytesPerSecond CONSTANT)
    Q_PROPERTY(qint64 uplinkTotalBytes READ uplinkTotalBytes CONSTANT)
    Q_PROPERTY(qint64 downlinkTotalBytes READ downlinkTotalBytes CONSTANT)
    Q_PROPERTY(qint64 activeConnections READ activeConnections CONSTANT)
    Q_PROPERTY(QString routeSelectionTag READ routeSelectionTagText CONSTANT)
    Q_PROPERTY(QString actualOutboundTag READ actualOutboundTagText CONSTANT)
    Q_PROPERTY(QVariantMap nodeLatencyMs READ nodeLatencyVariantMap CONSTANT)

public:
    // Node tag to latency in milliseconds; nothing when the node was not
    // reachable in its last test.
    using LatencyMap = QMap<QString, std::optional<int>>;

    struct Fields {
        std::chrono::milliseconds connectedDuration{0};
        bool trafficAvailable = false;
        std::int64_t uplinkBytesPerSecond = 0;
        std::int64_t downlinkBytesPerSecond = 0;
        std::int64_t uplinkTotalBytes = 0;
        std::int64_t downlinkTotalBytes = 0;
        std::int64_t activeConnections = 0;
        std::optional<QString> routeSelectionTag;
        std::optional<QString> actualOutboundTag;
        LatencyMap nodeLatencyMs;
    };

    // The empty snapshot: nothing measured yet.
    VpnRuntimeSnapshot() = default;
    // Tags that are not ours are dropped (see acceptsTag).
    explicit VpnRuntimeSnapshot(Fields fields);

    // The same record from the map of the channel's "getRuntimeSnapshot"
    // reply; anything that is not a map gives the empty snapshot.
    static VpnRuntimeSnapshot fromMap(const quorix::toolkit::EncodableValue& map);

    // Only the automatic group and node outbounds are shown to the user;
    // "direct" or any foreign tag reads as no selection.
    static bool acceptsTag(const QString& tag);

    VpnRuntimeSnapshot copyWith(LatencyMap nodeLatencyMs) const;

    std::chrono::milliseconds connectedDuration() const { return _f.connectedDuration; }
    qint64 connectedDurationMs() const { return _f.connectedDuration.count(); }
    bool trafficAvailable() const { return _f.trafficAvailable; }
    qint64 uplinkBytesPerSecond() const { return _f.uplinkBytesPerSecond; }
    qint64 downlinkBytesPerSecond() const { return _f.downlinkBytesPerSecond; }
    qint64 uplinkTotalBytes() const { return _f.uplinkTotalBytes; }
    qint64 downlinkTotalBytes() const { return _f.downlinkTotalBytes; }
    qint64 activeConnections() const { return _f.activeConnections; }
    const std::optional<QString>& routeSelectionTag() const { return _f.routeSelectionTag; }
    const std::optional<QString>& actualOutboundTag() const { return _f.actualOutboundTag; }
    const LatencyMap& nodeLatencyMs() const { return _f.nodeLatencyMs; }

    friend bool operator==(const VpnRuntimeSnapshot& a, const VpnRuntimeSnapshot& b);

private:
    // For QML, where "absent" is an empty text or a null map value.
    QString routeSelectionTagText() const { return _f.routeSelectionTag.value_or(QString()); }
    QString actualOutboundTagText() const { return _f.actualOutboundTag.value_or(QString()); }
    QVariantMap nodeLatencyVariantMap() const;

    Fields _f;
};

Q_DECLARE_METATYPE(VpnRuntimeSnapshot)
