// The dashboard's and the server selection screen's rules as tables: the
// VPN card's action and notices, the runtime panel's texts, the summary
// cards' lines, and the ping label and colour by quality bucket.
#include "dashboard_page.h"
#include "server_selection_screen.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using dashboard_page::VpnCommand;
using S = EmbeddedVpnState;

// The pointer is into a thread-local buffer, so it stays valid after the return but its text is
// replaced by the next call on the same thread. Stream or copy the result at once, as the
// assertions below do, and don't hold two results together.
const char* nameOf(EmbeddedVpnState state) {
    static thread_local QByteArray name;
    name = embeddedVpnStateName(state).toUtf8();
    return name.constData();
}

// Each row runs one set of inputs through vpnAction. The label follows the state, while the
// command also needs TUN and something to connect to, but just when the command would be a
// connect. Example: disconnected with TUN off still reads "Подключить" with its play icon, yet
// carries VpnCommand::none.
TEST(DashboardRules, ActionButton) {
    struct Case {
        S state;
        bool measuring;
        bool tun;
        bool canConnect;
        const char* label;
        const char* icon;
        bool busy;
        VpnCommand command;
    };
    // Error is handled like disconnected, so a failed connection can be tried again. Busy rows
    // have an empty icon and no command, which leaves room for the progress ring.
    const Case cases[] = {
        {S::disconnected, false, true, true, "Подключить", "play_arrow", false, VpnCommand::connect},
        {S::error, false, true, true, "Подключить", "play_arrow", false, VpnCommand::connect},
        {S::disconnected, false, true, false, "Подключить", "play_arrow", false, VpnCommand::none},
        // TUN off holds back a connect, never a disconnect.
        {S::disconnected, false, false, true, "Подключить", "play_arrow", false, VpnCommand::none},
        {S::connected, false, false, true, "Отключить", "stop_circle", false, VpnCommand::disconnect},
        {S::connected, false, true, false, "Отключить", "stop_circle", false, VpnCommand::disconnect},
        // A measurement or a state change in flight wins over everything.
        {S::connected, true, true, true, "Отключить", "", true, VpnCommand::none},
        {S::disconnected, true, true, true, "Подключить", "", true, VpnCommand::none},
        {S::connecting, false, true, true, "Подключить", "", true, VpnCommand::none},
        {S::permissionRequired, false, false, true, "Подключить", "", true, VpnCommand::none},
        {S::disconnecting, false, true, true, "Отключить", "", true, VpnCommand::none},
        {S::unsupported, false, true, false, "Подключить", "play_arrow", false, VpnCommand::none},
    };
    for (const Case& c : cases) {
        const auto action = dashboard_page::vpnAction(c.state, c.measuring, c.tun, c.canConnect);
        // Built once per row so that a failed check names the inputs it failed on. The auto takes
        // a copy of the Message, which therefore outlives the temporary it was streamed into.
        const auto where = ::testing::Message() << nameOf(c.state) << " measuring=" << c.measuring
                                                << " tun=" << c.tun << " canConnect=" << c.canConnect;
        EXPECT_EQ(action.label, QString::fromUtf8(c.label)) << where;
        EXPECT_EQ(action.iconName, QString::fromUtf8(c.icon)) << where;
        EXPECT_EQ(action.busy, c.busy) << where;
        EXPECT_EQ(action.command, c.command) << where;
        // enabled() has to agree with the command: a button is enabled exactly when pressing it
        // would do something, so a busy row must also come out disabled.
        EXPECT_EQ(action.enabled(), c.command != VpnCommand::none) << where;
    }
}

// While a dropped tunnel is brought back, the card says which try it is
// and its one action stops the tries, in whatever state the tunnel is.
TEST(DashboardRules, ReconnectingCard) {
    // The arguments are the current try and then the limit, in the order in which the text prints
    // them.
    EXPECT_EQ(dashboard_page::reconnectingText(2, 3), QStringLiteral("Переподключение… Попытка 2 из 3."));
    for (const S state : {S::error, S::disconnected, S::connecting, S::connected}) {
        // The model takes the state by its text name, so the enum goes through
        // embeddedVpnStateName first. Try 1 of 3 must replace the state's own text in all four
        // states, even connected.
        EXPECT_EQ(DashboardPageModel::statusText(embeddedVpnStateName(state), 1, 3),
                  QStringLiteral("Переподключение… Попытка 1 из 3.")) << nameOf(state);
        // The last argument is the number of the try under way. With 1 there, error and
        // disconnected give a disconnect instead of the connect they give in the table above, and
        // connecting is no longer busy.
        const QVariantMap action = DashboardPageModel::vpnAction(embeddedVpnStateName(state), false, true, true, 1);
        EXPECT_EQ(action.value(QStringLiteral("label")).toString(), QStringLiteral("Отключить")) << nameOf(state);
        EXPECT_EQ(action.value(QStringLiteral("command")).toString(), QStringLiteral("disconnect")) << nameOf(state);
        EXPECT_FALSE(action.value(QStringLiteral("busy")).toBool()) << nameOf(state);
    }
    // Without a try under way, the state's own text.
    EXPECT_EQ(DashboardPageModel::statusText(QStringLiteral("error"), 0, 3), QStringLiteral("Подключение не установлено."));
}

// Covers the status text and both notices for one state per row. The expected flags hold for the
// case where a notice may appear at all; the loop then checks that switching TUN on, having a
// location or measuring removes it.
TEST(DashboardRules, StatusTextsAndNotices) {
    struct Case {
        S state;
        const char* status;
        // With TUN off; with nothing to connect to and no measurement.
        bool tunNotice;
        bool noLocation;
    };
    // The TUN notice is left out for connected alone, since a running tunnel can still be stopped.
    // The location notice belongs to the settled states without a tunnel: unsupported,
    // disconnected and error.
    const Case cases[] = {
        {S::unsupported, "Встроенный VPN недоступен.", true, true},
        {S::disconnected, "VPN отключён.", true, true},
        {S::permissionRequired, "Для подключения требуется системное разрешение Android.", true, false},
        {S::connecting, "VPN подключается…", true, false},
        {S::connected, "VPN подключён.", false, false},
        {S::disconnecting, "VPN отключается…", true, false},
        {S::error, "Подключение не установлено.", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dashboard_page::statusText(c.state), QString::fromUtf8(c.status)) << nameOf(c.state);
        EXPECT_EQ(dashboard_page::showsTunNotice(false, c.state), c.tunNotice) << nameOf(c.state);
        EXPECT_FALSE(dashboard_page::showsTunNotice(true, c.state)) << nameOf(c.state);
        // The arguments are whether there is something to connect to, the state, and whether a
        // measurement is running. The two checks below flip the first and the last in turn, and
        // each flip alone must hide the notice.
        EXPECT_EQ(dashboard_page::showsNoLocationNotice(false, c.state, false), c.noLocation) << nameOf(c.state);
        EXPECT_FALSE(dashboard_page::showsNoLocationNotice(true, c.state, false)) << nameOf(c.state);
        EXPECT_FALSE(dashboard_page::showsNoLocationNotice(false, c.state, true)) << nameOf(c.state);
    }
}

TEST(DashboardRules, RuntimePanel) {
    // Zeros unless connected, whatever the last snapshot held.
    EXPECT_EQ(dashboard_page::sessionDuration(S::connected, 3'723'900), QStringLiteral("01:02:03"));
    // The same 3'723'900 ms that reads 01:02:03 while connected (1 h, 2 min, 3 s, with the odd 900
    // ms dropped) must read as zeros once the tunnel is down.
    EXPECT_EQ(dashboard_page::sessionDuration(S::disconnected, 3'723'900), QStringLiteral("00:00:00"));
    EXPECT_EQ(dashboard_page::sessionDuration(S::disconnecting, 5'000), QStringLiteral("00:00:00"));
    // Traffic needs both a connected state and figures in the snapshot; either one missing hides
    // it.
    EXPECT_TRUE(dashboard_page::showsTraffic(S::connected, true));
    EXPECT_FALSE(dashboard_page::showsTraffic(S::connected, false));
    EXPECT_FALSE(dashboard_page::showsTraffic(S::error, true));

    // An absent name means that no node is known yet, and an absent latency that nothing was
    // measured. The latter differs from 0, which is printed.
    struct Case {
        S state;
        std::optional<QString> name;
        const char* code;
        std::optional<int> latency;
        const char* line;
    };
    // The line joins name, code and latency with " · " and skips what is missing. "Germany #1"
    // becomes a flag and the Russian country name, while "VPN-сервер: Almaty" names no recognised
    // country and just loses its prefix. Connected without a name gives the waiting text alone,
    // even though a latency of 40 is there.
    const Case cases[] = {
        {S::disconnected, std::nullopt, "", std::nullopt, "Не подключено"},
        {S::connected, std::nullopt, "", 40, "Определяется…"},
        {S::connected, QStringLiteral("Germany #1"), "de-1", 42, "🇩🇪 Германия · de-1 · 42 мс"},
        {S::connected, QStringLiteral("VPN-сервер: Almaty"), "kz-1", std::nullopt, "Almaty · kz-1"},
        {S::connected, QStringLiteral("nl"), "nl-1", 0, "🇳🇱 Нидерланды · nl-1 · 0 мс"},
        // A node still named after the tunnel went down keeps its code.
        {S::disconnected, QStringLiteral("Germany"), "de-2", 7, "Не подключено · de-2 · 7 мс"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dashboard_page::actualServerLine(c.state, c.name, QString::fromUtf8(c.code), c.latency),
                  QString::fromUtf8(c.line))
            << c.line;
    }
    EXPECT_EQ(dashboard_page::selectionModeLabel(QStringLiteral("manual")), QStringLiteral("Вручную"));
    EXPECT_EQ(dashboard_page::selectionModeLabel(QStringLiteral("automatic")), QStringLiteral("Автоматически"));
}

// Windows has a prompt that names the platform, Android speaks of a phone, and Linux gets the
// general computer wording. A candidate with an empty platform is still labelled, as "Другая
// платформа".
TEST(DashboardRules, BindingTexts) {
    EXPECT_EQ(dashboard_page::bindingPrompt(QStringLiteral("windows")),
              QStringLiteral("Один раз выберите Windows-устройство кабинета для этого компьютера."));
    EXPECT_EQ(dashboard_page::bindingPrompt(QStringLiteral("android")),
              QStringLiteral("Один раз выберите устройство кабинета для этого телефона."));
    EXPECT_EQ(dashboard_page::bindingPrompt(QStringLiteral("linux")),
              QStringLiteral("Один раз выберите устройство кабинета для этого компьютера."));
    EXPECT_EQ(dashboard_page::candidateLabel(QStringLiteral("Ноутбук"), QStringLiteral("windows")),
              QStringLiteral("Ноутбук · Windows"));
    EXPECT_EQ(dashboard_page::candidateLabel(QStringLiteral("Рабочий"), QString()),
              QStringLiteral("Рабочий · Другая платформа"));
}

TEST(DashboardRules, SummaryCards) {
    // The first argument says whether a status has been received. Without one the text says so and
    // the icon name is empty, whatever the other arguments hold.
    EXPECT_EQ(dashboard_page::serviceStatusText(false, QString(), 0), QStringLiteral("Нет данных"));
    EXPECT_EQ(dashboard_page::serviceStatusIcon(false, QString()), QString());
    EXPECT_EQ(dashboard_page::serviceStatusText(true, QStringLiteral("operational"), 6),
              QStringLiteral("Работает. Активных узлов: 6."));
    EXPECT_EQ(dashboard_page::serviceStatusIcon(true, QStringLiteral("operational")), QStringLiteral("check_circle"));
    // The node count is part of the operational text alone: the same 6 nodes are not mentioned
    // when the service is degraded.
    EXPECT_EQ(dashboard_page::serviceStatusText(true, QStringLiteral("degraded"), 6),
              QStringLiteral("Сервис временно работает с ограничениями."));
    EXPECT_EQ(dashboard_page::serviceStatusIcon(true, QStringLiteral("degraded")), QStringLiteral("info"));

    // The country is found inside a longer name, so "USA West" becomes the flag and "США", and the
    // rest of the name is dropped.
    EXPECT_EQ(dashboard_page::serverNodeLine(QStringLiteral("USA West"), QStringLiteral("us-1"), true),
              QStringLiteral("🇺🇸 США · us-1"));
    EXPECT_EQ(dashboard_page::serverNodeLine(std::nullopt, QString(), true),
              QStringLiteral("Узел будет определён после подключения"));
    // With no node name, the last argument picks the placeholder: true promises a node after
    // connecting, false says that the list has not arrived.
    EXPECT_EQ(dashboard_page::serverNodeLine(std::nullopt, QString(), false),
              QStringLiteral("Доступные узлы пока не получены"));

    // Profiles: 2 usable and 1 not.
    EXPECT_EQ(dashboard_page::profilesSummary(0, 0), QStringLiteral("Профили доступа пока не найдены."));
    EXPECT_EQ(dashboard_page::profilesNotReadyText(0, 0), QString());
    EXPECT_EQ(dashboard_page::profilesSummary(3, 2), QStringLiteral("2 подключения готовы к работе."));
    // The count here is the total less the usable ones: 3 - 2 = 1. When nothing is left over the
    // text is empty, as for (0, 0) and (1, 1).
    EXPECT_EQ(dashboard_page::profilesNotReadyText(3, 2),
              QStringLiteral("1 подключение пока не готово. Требуется обновление данных."));
    EXPECT_EQ(dashboard_page::profilesSummary(1, 1), QStringLiteral("1 подключение готово к работе."));
    EXPECT_EQ(dashboard_page::profilesNotReadyText(1, 1), QString());
    // Zero usable out of two is not the same as having no profiles, so it gets a count rather than
    // the "not found" text. The noun and the verb follow Russian plural forms: 1 подключение
    // готово, 2 подключения готовы, 0 подключений готовы.
    EXPECT_EQ(dashboard_page::profilesSummary(2, 0), QStringLiteral("0 подключений готовы к работе."));

    // Prices come in hundredths of a rouble and are shown whole: 19900 gives 199.
    EXPECT_EQ(dashboard_page::tariffTag(QStringLiteral("Месяц"), 19900), QStringLiteral("Месяц: 199 ₽"));
    // 1999 is 19.99 roubles and must round to 20, where plain integer division would give 19.
    EXPECT_EQ(dashboard_page::tariffTag(QStringLiteral("Год"), 1999), QStringLiteral("Год: 20 ₽"));
    EXPECT_EQ(dashboard_page::tariffTag(QStringLiteral("Неделя"), 0), QStringLiteral("Неделя: 0 ₽"));
}

TEST(DashboardRules, ServerRefreshTime) {
    // Written in local time, whatever zone the time came in.
    const QDateTime local(QDate(2025, 3, 5), QTime(9, 7, 59));
    // The expected text holds in any zone the test runs in, because the moment is built from local
    // time, turned into UTC and has to come back as 09:07. The 59 seconds are cut off, not rounded
    // up to 09:08.
    EXPECT_EQ(dashboard_page::serverRefreshTime(local.toUTC()), QStringLiteral("05.03 09:07"));
    EXPECT_EQ(dashboard_page::serverRefreshTime(QDateTime(QDate(2026, 12, 31), QTime(23, 59))),
              QStringLiteral("31.12 23:59"));
    // Without a time the revision is ignored. With a time, a missing revision just drops the last
    // part of the line.
    EXPECT_EQ(dashboard_page::serversLastUpdated(std::nullopt, QStringLiteral("r1")),
              QStringLiteral("Список ещё не обновлялся"));
    EXPECT_EQ(dashboard_page::serversLastUpdated(local, std::nullopt), QStringLiteral("Обновлено 05.03 09:07"));
    EXPECT_EQ(dashboard_page::serversLastUpdated(local, QStringLiteral("17")),
              QStringLiteral("Обновлено 05.03 09:07 · ревизия 17"));
}

TEST(ServerSelectionRules, PingLabelAndColour) {
    // QColor ignores the top byte of such a value and makes the colour opaque, so the comparisons
    // below rest on red, green and blue.
    const QColor green(0xFF00E676);
    const QColor amber(0xFFFFC400);
    const QColor red(0xFFFFB4AB);
    const QColor muted(0xFF8E9099);
    struct Case {
        std::optional<int> latency;
        const char* label;
        QColor colour;
    };
    // Rows stand on both sides of each limit: 1 to 120 is green, 121 to 250 amber, and 251 upwards
    // red. Zero, negative and missing values are muted, but only the missing one loses its number
    // and shows a dash.
    const Case cases[] = {
        {std::nullopt, "—", muted}, {0, "0 мс", muted},     {-3, "-3 мс", muted},  {1, "1 мс", green},
        {120, "120 мс", green},     {121, "121 мс", amber}, {250, "250 мс", amber}, {251, "251 мс", red},
        {4000, "4000 мс", red},
    };
    for (const Case& c : cases) {
        // Used in failure messages only; -999 marks the row without a latency, and no row has that
        // value itself.
        const int shown = c.latency.value_or(-999);
        EXPECT_EQ(server_selection_screen::pingLabel(c.latency), QString::fromUtf8(c.label)) << shown;
        EXPECT_EQ(server_selection_screen::pingColor(c.latency), c.colour) << shown;
    }
}

TEST(ServerSelectionRules, ChoosingAndMeasuring) {
    struct Case {
        S state;
        bool blocked;
        bool canRefresh;
    };
    // The two rules are not opposites. In error and unsupported a server may still be chosen
    // although the pings can't be refreshed, while the three states in transition block both.
    const Case cases[] = {
        {S::disconnected, false, true}, {S::connected, false, true},         {S::error, false, false},
        {S::unsupported, false, false}, {S::connecting, true, false},        {S::disconnecting, true, false},
        {S::permissionRequired, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server_selection_screen::choosingBlocked(c.state, false), c.blocked) << nameOf(c.state);
        EXPECT_EQ(server_selection_screen::canRefreshPings(c.state, false), c.canRefresh) << nameOf(c.state);
        // A measurement in flight blocks both.
        EXPECT_TRUE(server_selection_screen::choosingBlocked(c.state, true)) << nameOf(c.state);
        EXPECT_FALSE(server_selection_screen::canRefreshPings(c.state, true)) << nameOf(c.state);
    }
    // With no current node the subtitle explains how automatic choice works. With one, it shows
    // the country and the code in the same form as the dashboard's lines.
    EXPECT_EQ(server_selection_screen::automaticSubtitle(std::nullopt, QString()),
              QStringLiteral("Рекомендуется · минимальный доступный ping"));
    EXPECT_EQ(server_selection_screen::automaticSubtitle(QStringLiteral("Amsterdam NL"), QStringLiteral("nl-2")),
              QStringLiteral("Сейчас: 🇳🇱 Нидерланды · nl-2"));
}

}  // namespace
