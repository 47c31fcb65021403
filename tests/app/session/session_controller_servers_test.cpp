// The server list comparison behind the refresh summary: what counts as
// added, removed and updated, and that a new share link alone is no update.
#include "session_controller_servers.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

// Goes through fromJson, so the comparison gets nodes parsed from JSON. The share link sits in a
// nested connection object, apart from the four top-level fields, and its default lets a case
// change the link alone.
CurrentVpnNode node(const char* code, const char* name, bool eligible, int priority, const char* uri = "vless://a") {
    Json object = {{"code", code}, {"name", name}, {"eligible", eligible}, {"priority", priority}};
    object["connection"] = Json{{"uri", uri}};
    return CurrentVpnNode::fromJson(object);
}

QList<CurrentVpnNode> nodes(std::initializer_list<CurrentVpnNode> list) { return QList<CurrentVpnNode>(list); }

TEST(ServerListChangesTest, CountsByNodeCode) {
    const QList<CurrentVpnNode> base = nodes({node("de-1", "Germany #1", true, 10), node("nl-1", "NL", true, 20)});
    struct Case {
        const char* what;
        QList<CurrentVpnNode> before;
        QList<CurrentVpnNode> after;
        ServerListChanges expected;
    };
    // Expected counts read added, removed, updated. In the second case de-1 keeps its code under a
    // new name, which makes 1 update, nl-1 is equal on both sides, and us-1 and kz-1 exist only
    // afterwards, which makes 2 added. In the last case, letting the earlier "old" node stand for
    // de-1 would give 1 update instead of 0.
    const Case cases[] = {
        {"unchanged", base, base, {0, 0, 0}},
        {"one renamed, two added",
         base,
         nodes({node("de-1", "Германия 1", true, 10), node("nl-1", "NL", true, 20), node("us-1", "USA", true, 30),
                node("kz-1", "KZ", false, 40)}),
         {2, 0, 1}},
        {"new share link only", base,
         nodes({node("de-1", "Germany #1", true, 10, "vless://b"), node("nl-1", "NL", true, 20, "")}), {0, 0, 0}},
        {"eligibility and priority count as updates", base,
         nodes({node("de-1", "Germany #1", false, 10), node("nl-1", "NL", true, 25)}), {0, 0, 2}},
        {"one removed", base, nodes({node("nl-1", "NL", true, 20)}), {0, 1, 0}},
        {"everything new after binding", {}, base, {2, 0, 0}},
        {"everything gone after unbinding", base, {}, {0, 2, 0}},
        {"a repeated code counts once, the later node standing for it",
         nodes({node("de-1", "old", true, 10), node("de-1", "Germany #1", true, 10)}),
         nodes({node("de-1", "Germany #1", true, 10)}), {0, 0, 0}},
    };
    // EXPECT_EQ carries on after a mismatch, so one failing row does not hide the rest; the text
    // names the row.
    for (const Case& c : cases) EXPECT_EQ(compareServerLists(c.before, c.after), c.expected) << c.what;
}

// Zero counts stay in the sentence, and the order matches the fields of ServerListChanges.
TEST(ServerListChangesTest, SummaryNamesTheThreeCounts) {
    EXPECT_EQ(serverListChangesSummary({2, 0, 1}).toStdString(), "Профили: добавлено 2, удалено 0, обновлено 1.");
    EXPECT_EQ(serverListChangesSummary({0, 12, 0}).toStdString(), "Профили: добавлено 0, удалено 12, обновлено 0.");
}

}  // namespace
