/*
 * Counts what changed between two server lists and words the result for the user. Both lists are
 * first indexed by node code, so the order of the nodes has no effect and the counts are of
 * distinct codes, not list entries.
 */
#include "session_controller_servers.h"

#include <QHash>

namespace {

QHash<QString, CurrentVpnNode> byCode(const QList<CurrentVpnNode>& nodes) {
    QHash<QString, CurrentVpnNode> index;
    for (const CurrentVpnNode& node : nodes) index.insert(node.code(), node);
    return index;
}

bool visiblyDiffers(const CurrentVpnNode& before, const CurrentVpnNode& after) {
    return before.name() != after.name() || before.eligible() != after.eligible() ||
           before.priority() != after.priority();
}

}  // namespace

// One pass over the new index finds added and updated codes, a second over the old one finds
// removed codes. Going from A, B to B, C with B renamed gives one added, one removed and one
// updated.
ServerListChanges compareServerLists(const QList<CurrentVpnNode>& before, const QList<CurrentVpnNode>& after) {
    const QHash<QString, CurrentVpnNode> old = byCode(before);
    const QHash<QString, CurrentVpnNode> now = byCode(after);
    ServerListChanges changes;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const auto previous = old.constFind(it.key());
        if (previous == old.cend()) {
            ++changes.added;
        } else if (visiblyDiffers(*previous, *it)) {
            ++changes.updated;
        }
    }
    for (auto it = old.cbegin(); it != old.cend(); ++it) {
        if (!now.contains(it.key())) ++changes.removed;
    }
    return changes;
}

QString serverListChangesSummary(const ServerListChanges& changes) {
    return QStringLiteral("Профили: добавлено %1, удалено %2, обновлено %3.")
        .arg(changes.added)
        .arg(changes.removed)
        .arg(changes.updated);
}
