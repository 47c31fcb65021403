// How the server list of this computer's VPN device changed between two
// fetches, for the summary shown after the user asks for a refresh.
#pragma once

#include "models_current_device.h"

#include <QList>
#include <QString>

struct ServerListChanges {
    int added = 0;
    int removed = 0;
    // Nodes present in both whose name, eligibility or priority changed. A
    // new share link alone does not count: the service re-issues links
    // without anything changing that the user would notice.
    int updated = 0;

    friend bool operator==(const ServerListChanges&, const ServerListChanges&) = default;
};

// Nodes are matched by their code; when a list holds a code twice, the later
// node stands for it.
ServerListChanges compareServerLists(const QList<CurrentVpnNode>& before, const QList<CurrentVpnNode>& after);

// "Профили: добавлено A, удалено R, обновлено U."
QString serverListChangesSummary(const ServerListChanges& changes);
