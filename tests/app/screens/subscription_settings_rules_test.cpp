// The rules of the subscription status card (countdown, remaining time,
// device capacity, what the card says for each kind of access) and of the
// VPN settings screen (diagnosis, when controls may be used, statistics).
#include "subscription_status_card.h"
#include "vpn_settings_screen.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using subscription_status_card::cardView;
using subscription_status_card::defensiveRemaining;
using subscription_status_card::formatViziduCountdown;

// A fixed instant replaces the real clock, so the expected countdowns hold on whatever day the
// tests run. It is in UTC and falls on a whole second, which lets times derived from it pass
// through ISO text unchanged.
const QDateTime kNow(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC);

// Qt::ISODate writes no milliseconds, so a time with a fraction of a second would come back from
// the overview changed. The callers pass kNow plus whole seconds or days, which is what lets
// EndTimeAndCountdownNeed compare for exact equality.
std::string iso(const QDateTime& time) { return time.toUTC().toString(Qt::ISODate).toStdString(); }

VpnDevicesOverview overviewOf(const Json& json) { return VpnDevicesOverview::fromJson(json); }

// Seconds are cut off, not rounded: 86400 + 3600 + 60 + 1 reads as one day, one hour and one
// minute, and 59 reads as zero minutes. Minutes are shown even at zero, hours from 3600 on and
// days from 86400 on, and a larger unit brings the smaller ones with it.
TEST(SubscriptionStatusRules, Countdown) {
    struct Case {
        qint64 seconds;
        const char* text;
    };
    // The values sit on both sides of the points where a unit appears: 59 and 60, 3599 and 3600,
    // 86399 and 86400. The ends are held as well: -120 reads like 0, and 3655 days are cut to
    // 3650.
    for (const Case& c : {Case{86400 + 3600 + 60 + 1, "1 дн. 1 ч. 1 мин."}, Case{59, "0 мин."}, Case{60, "1 мин."},
                          Case{3599, "59 мин."}, Case{3600, "1 ч. 0 мин."}, Case{86399, "23 ч. 59 мин."},
                          Case{86400, "1 дн. 0 ч. 0 мин."}, Case{0, "0 мин."}, Case{-120, "0 мин."},
                          Case{315360000 + 86400 * 5, "3650 дн. 0 ч. 0 мин."}}) {
        EXPECT_EQ(formatViziduCountdown(std::chrono::seconds(c.seconds)), QString::fromUtf8(c.text)) << c.seconds;
    }
}

// With both sources present the smaller figure wins, so neither a distant end nor a generous
// service figure can prolong the access shown. The result is then kept between 0 and 315,360,000
// seconds, which is 3650 days of 86,400 seconds.
TEST(SubscriptionStatusRules, DefensiveRemaining) {
    struct Case {
        const char* name;
        std::optional<QDateTime> end;
        std::optional<qint64> remaining;
        qint64 expected;
    };
    // Traced by row: 7200 against 600 gives 600, and 300 against 600 gives 300. An end 30 seconds
    // ago outweighs the service's 600 and is raised to 0. An end 1900 ms ahead counts as 1 second,
    // and 400,000,000 is cut to the ten-year limit.
    const Case cases[] = {
        {"service's 600 s under an end 2 h ahead", kNow.addSecs(7200), 600, 600},
        {"end nearer than the service's figure", kNow.addSecs(300), 600, 300},
        {"end alone", kNow.addSecs(7200), std::nullopt, 7200},
        {"remaining seconds alone", std::nullopt, 42, 42},
        {"neither", std::nullopt, std::nullopt, 0},
        {"end passed", kNow.addSecs(-30), 600, 0},
        {"partial second truncated", kNow.addMSecs(1900), std::nullopt, 1},
        {"negative service figure", std::nullopt, -5, 0},
        {"beyond ten years", std::nullopt, 400'000'000, 315'360'000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(defensiveRemaining(c.end, kNow, c.remaining).count(), c.expected) << c.name;
    }
}

// A device limit of zero, a negative one and a missing one all read as unlimited; only a positive
// limit gives the "used of limit" form.
TEST(SubscriptionStatusRules, CapacityLabel) {
    struct Case {
        const char* paid;
        const char* text;
    };
    // The overview's active count is fixed at 2, so rows with another used count show which number
    // was taken. The row with used_devices 0 matters most: a reported zero must stay 0 and not be
    // treated as missing and replaced by 2.
    for (const Case& c : {Case{R"({"device_limit": 0, "used_devices": 2})", "Устройства: 2, без лимита"},
                          Case{R"({"device_limit": -1, "used_devices": 1})", "Устройства: 1, без лимита"},
                          Case{R"({"used_devices": 4})", "Устройства: 4, без лимита"},
                          Case{R"({"device_limit": 3, "used_devices": 1})", "Подключено устройств: 1 из 3"},
                          Case{R"({"device_limit": 1, "used_devices": 0})", "Подключено устройств: 0 из 1"},
                          // Without the paid access's own count, the overview's active devices.
                          Case{R"({"device_limit": 5})", "Подключено устройств: 2 из 5"}}) {
        const Json overview = {{"active_count", 2}, {"has_paid_vizidu", true}, {"paid_vizidu", Json::parse(c.paid)}};
        const VpnDevicesOverview parsed = overviewOf(overview);
        // The next statement dereferences this optional, so the check has to be an ASSERT, which
        // leaves the test at once; an EXPECT would go on and read an empty optional.
        ASSERT_TRUE(parsed.paidVizidu()) << c.paid;
        EXPECT_EQ(subscription_status_card::capacityLabel(parsed, *parsed.paidVizidu()), QString::fromUtf8(c.text))
            << c.paid;
    }
}

// Activation in progress comes before paid access and an available trial. The paid flag alone is
// enough for the paid card, while a used trial still shows as a trial only if some device is
// usable; otherwise the card asks for a tariff.
TEST(SubscriptionStatusRules, CardByAccess) {
    const Json usableDevice = {{"id", "d1"}, {"state", "active"}, {"usable", true}};
    // This device stands first in the list of the "used trial with a working device" case, so the
    // search must look past an unusable entry to find the usable one.
    const Json brokenDevice = {{"id", "d2"}, {"state", "paused"}, {"usable", false}};
    const QString chooseTariff = QStringLiteral("Выберите тариф, чтобы продлить или восстановить доступ.");
    // An empty optional means no overview at all, while Json::object() is an overview with nothing
    // in it. Without activation both must give the same inactive card.
    struct Case {
        const char* name;
        std::optional<Json> overview;
        bool activating;
        QString title;
        QStringList lines;
        bool offerTrial;
    };
    // The remaining-time lines follow the rules tested above. For the trial, the smaller of 7200
    // and 600 seconds is 600, shown as 10 minutes. A trial with neither figure shows zero minutes,
    // whereas paid access without an end is shown as unlimited, so a missing end means different
    // things for the two.
    const Case cases[] = {
        {"paid month with devices", Json{{"active_count", 3}, {"has_paid_vizidu", true}, {"trial_used", false},
                                         {"paid_vizidu", {{"tariff_name", "Месяц"}, {"valid_until", iso(kNow.addDays(30))},
                                                          {"device_limit", 3}, {"used_devices", 3}}}},
         false, QStringLiteral("Оплаченный доступ активен"),
         {QStringLiteral("Тариф: Месяц"), QStringLiteral("Осталось: 30 дн. 0 ч. 0 мин."),
          QStringLiteral("Подключено устройств: 3 из 3")},
         false},
        {"paid without end, name or limit",
         Json{{"active_count", 1}, {"has_paid_vizidu", true}, {"paid_vizidu", {{"device_limit", 0}}}}, false,
         QStringLiteral("Оплаченный доступ активен"),
         {QStringLiteral("Тариф: активный"), QStringLiteral("Срок действия: без ограничений"),
          QStringLiteral("Устройства: 1, без лимита")},
         false},
        {"paid flag without its record", Json{{"active_count", 2}, {"has_paid_vizidu", true}}, false,
         QStringLiteral("Оплаченный доступ активен"),
         {QStringLiteral("Тариф: активный"), QStringLiteral("Срок действия: без ограничений"),
          QStringLiteral("Устройства: 2, без лимита")},
         false},
        {"trial: 600 s from the service, end 2 h ahead",
         Json{{"trial_used", true},
              {"trial_vizidu", {{"is_trial", true}, {"expires_at", iso(kNow.addSecs(7200))}, {"remaining_seconds", 600}}}},
         false, QStringLiteral("Пробный период"),
         {QStringLiteral("Пробный период · лимит 1 устройство"), QStringLiteral("Осталось: 10 мин.")}, false},
        {"trial without end and remaining seconds", Json{{"trial_vizidu", {{"is_trial", true}}}}, false,
         QStringLiteral("Пробный период"),
         {QStringLiteral("Пробный период · лимит 1 устройство"), QStringLiteral("Осталось: 0 мин.")}, false},
        {"used trial with a working device",
         Json{{"trial_used", true}, {"items", Json::array({brokenDevice, usableDevice})}}, false,
         QStringLiteral("Пробный период"),
         {QStringLiteral("Пробный период · лимит 1 устройство"), QStringLiteral("Осталось: 0 мин.")}, false},
        {"used trial, no working device", Json{{"trial_used", true}, {"items", Json::array({brokenDevice})}}, false,
         QStringLiteral("Доступ не активен"), {chooseTariff}, false},
        {"trial available", Json{{"trial_available", true}}, false, QStringLiteral("Пробный период доступен"),
         {QStringLiteral("24 часа, 1 устройство. Отдельное добавление первого устройства не требуется.")}, true},
        {"nothing", Json::object(), false, QStringLiteral("Доступ не активен"), {chooseTariff}, false},
        {"no overview", std::nullopt, false, QStringLiteral("Доступ не активен"), {chooseTariff}, false},
        {"activating outranks everything", Json{{"has_paid_vizidu", true}, {"trial_available", true}}, true,
         QStringLiteral("Пробный период активируется"), {}, false},
        {"activating without overview", std::nullopt, true, QStringLiteral("Пробный период активируется"), {}, false},
    };
    for (const Case& c : cases) {
        const std::optional<VpnDevicesOverview> overview =
            c.overview ? std::optional(overviewOf(*c.overview)) : std::nullopt;
        const auto view = cardView(overview, c.activating, kNow);
        EXPECT_EQ(view.title, c.title) << c.name;
        EXPECT_EQ(view.lines, c.lines) << c.name;
        EXPECT_EQ(view.offerTrial, c.offerTrial) << c.name;
        // The progress indicator has no column of its own in the table, because it must be on
        // exactly when activation is under way.
        EXPECT_EQ(view.progress, c.activating) << c.name;
    }
}

// The two ends differ, one hour and three days ahead, so the value returned shows which record it
// came from.
TEST(SubscriptionStatusRules, EndTimeAndCountdownNeed) {
    const QDateTime trialEnd = kNow.addSecs(3600);
    const QDateTime paidEnd = kNow.addDays(3);
    // The trial's end wins over the paid one.
    const Json both = {{"trial_vizidu", {{"is_trial", true}, {"expires_at", iso(trialEnd)}}},
                       {"paid_vizidu", {{"valid_until", iso(paidEnd)}}}};
    EXPECT_EQ(subscription_status_card::endTime(overviewOf(both)), trialEnd);
    const Json paidOnly = {{"paid_vizidu", {{"valid_until", iso(paidEnd)}}}};
    EXPECT_EQ(subscription_status_card::endTime(overviewOf(paidOnly)), paidEnd);
    // A trial without its end leaves the paid end to count down to.
    const Json trialWithoutEnd = {{"trial_vizidu", {{"is_trial", true}, {"remaining_seconds", 60}}},
                                  {"paid_vizidu", {{"valid_until", iso(paidEnd)}}}};
    // The 60 remaining seconds are not turned into an end time: the result is the paid end in
    // three days, not kNow plus one minute.
    EXPECT_EQ(subscription_status_card::endTime(overviewOf(trialWithoutEnd)), paidEnd);
    EXPECT_EQ(subscription_status_card::endTime(std::nullopt), std::nullopt);

    // The end must lie strictly after the current time: one second ahead needs a countdown, while
    // an end equal to now does not. An empty variant stands for no end and needs none either.
    EXPECT_TRUE(SubscriptionStatusModel::countdownNeeded(QVariant(kNow.addSecs(1)), kNow));
    EXPECT_FALSE(SubscriptionStatusModel::countdownNeeded(QVariant(kNow), kNow));
    EXPECT_FALSE(SubscriptionStatusModel::countdownNeeded(QVariant(), kNow));
    EXPECT_FALSE(SubscriptionStatusModel::endTime(QVariant()).isValid());
}

// Whether a connection is possible changes the text only when the VPN is disconnected. The rows
// for unsupported and error pass true to show that a ready configuration does not hide those
// states, and connected passes false to show that it needs no such flag.
TEST(VpnSettingsRules, DiagnosisByState) {
    using vpn_settings_screen::diagnosticsSummary;
    using S = EmbeddedVpnState;
    const QString ready = QStringLiteral("Конфигурация готова; VPN сейчас отключён.");
    const QString notReady = QStringLiteral("Нет готовой конфигурации для подключения.");
    struct Case {
        S state;
        bool canConnect;
        QString text;
    };
    const Case cases[] = {
        {S::connected, false, QStringLiteral("VPN runtime сообщает: подключено.")},
        {S::connecting, true, QStringLiteral("Подключение ещё устанавливается.")},
        {S::permissionRequired, false, QStringLiteral("Подключение ещё устанавливается.")},
        {S::unsupported, true, QStringLiteral("Нативный VPN runtime для этой платформы ещё не подключён.")},
        {S::error, true, QStringLiteral("Runtime сообщил об ошибке подключения.")},
        {S::disconnected, true, ready},
        {S::disconnected, false, notReady},
        {S::disconnecting, false, notReady},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(diagnosticsSummary(c.state, c.canConnect), c.text) << embeddedVpnStateName(c.state).toStdString();
        // The model takes the state by name instead of as an enum value. Running the same rows
        // through it checks that the name leads back to the same state and text, so a renamed
        // state must be changed on both sides.
        EXPECT_EQ(VpnSettingsModel::diagnosticsSummary(embeddedVpnStateName(c.state), c.canConnect), c.text);
    }
    // A name the screen does not know reads as an unsupported runtime.
    EXPECT_EQ(VpnSettingsModel::diagnosticsSummary(QStringLiteral("sleeping"), true),
              QStringLiteral("Нативный VPN runtime для этой платформы ещё не подключён."));
}

// The TUN switch is locked while the state is in transition: permission required, connecting or
// disconnecting. The ping button is stricter and works only in the two settled states,
// disconnected and connected, so unsupported and error leave the switch usable but not the ping.
TEST(VpnSettingsRules, ControlsByState) {
    using S = EmbeddedVpnState;
    struct Case {
        S state;
        bool tun;
        bool ping;
    };
    const Case cases[] = {
        {S::unsupported, true, false},  {S::disconnected, true, true},   {S::permissionRequired, false, false},
        {S::connecting, false, false},  {S::connected, true, true},      {S::disconnecting, false, false},
        {S::error, true, false},
    };
    for (const Case& c : cases) {
        const std::string name = embeddedVpnStateName(c.state).toStdString();
        EXPECT_EQ(vpn_settings_screen::tunSwitchEnabled(c.state, false), c.tun) << name;
        EXPECT_EQ(vpn_settings_screen::pingButtonEnabled(c.state, false), c.ping) << name;
        // A measurement in progress holds both.
        EXPECT_FALSE(vpn_settings_screen::tunSwitchEnabled(c.state, true)) << name;
        EXPECT_FALSE(vpn_settings_screen::pingButtonEnabled(c.state, true)) << name;
    }
    // Only the connected state speaks of measuring through the running tunnel; the other states
    // tried below promise a measurement that does not turn the VPN on.
    EXPECT_EQ(vpn_settings_screen::pingRowSubtitle(S::connected),
              QStringLiteral("Реальное измерение через работающий libbox."));
    for (S state : {S::disconnected, S::connecting, S::error}) {
        EXPECT_EQ(vpn_settings_screen::pingRowSubtitle(state),
                  QStringLiteral("Реальное измерение libbox без включения VPN."));
    }
}

// Only the beginning of the notice depends on the platform and is compared, so the rest of the
// wording can change without touching this test. A build for anything but Windows expects the
// Linux wording.
TEST(VpnSettingsRules, TheModesNoticeNamesThisSystem) {
#ifdef Q_OS_WIN
    const char* system = "В Windows ";
#else
    const char* system = "В Linux ";
#endif
    EXPECT_TRUE(vpn_settings_screen::modesNotice().startsWith(QString::fromUtf8(system)))
        << vpn_settings_screen::modesNotice().toStdString();
}

TEST(VpnSettingsRules, Statistics) {
    VpnRuntimeSnapshot::Fields fields;
    // 3723 seconds are 1 hour, 2 minutes and 3 seconds. The extra 900 ms check that the fraction
    // is dropped, since rounding would show 01:02:04.
    fields.connectedDuration = 3723s + 900ms;
    fields.downlinkTotalBytes = 10240;
    fields.uplinkTotalBytes = 1536;
    fields.downlinkBytesPerSecond = 2048;
    fields.uplinkBytesPerSecond = 100;
    fields.activeConnections = 7;

    // The runtime has not reported traffic: zeros, but the session time stands.
    fields.trafficAvailable = false;
    // The counters above were filled with non-zero values first, so the zeros expected here can
    // only come from the availability flag. It also blanks the number of connections, not just
    // bytes and rates.
    const auto silent = vpn_settings_screen::statistics(VpnRuntimeSnapshot(fields));
    EXPECT_EQ(silent.duration, QStringLiteral("01:02:03"));
    EXPECT_EQ(silent.traffic, QStringLiteral("0 B / 0 B"));
    EXPECT_EQ(silent.rate, QStringLiteral("↓ 0 B/s · ↑ 0 B/s"));
    EXPECT_EQ(silent.connections, QStringLiteral("0"));

    fields.trafficAvailable = true;
    // The units step by 1024: 10240 bytes are 10 KB, 1536 are 1.5 KB and 2048 are 2.0 KB, while
    // 100 stays in bytes. One decimal is expected for the values below ten kilobytes and none for
    // 10 KB. Totals put downlink first, as the rates do.
    const auto live = vpn_settings_screen::statistics(VpnRuntimeSnapshot(fields));
    EXPECT_EQ(live.duration, QStringLiteral("01:02:03"));
    EXPECT_EQ(live.traffic, QStringLiteral("10 KB / 1.5 KB"));
    EXPECT_EQ(live.rate, QStringLiteral("↓ 2.0 KB/s · ↑ 100 B/s"));
    EXPECT_EQ(live.connections, QStringLiteral("7"));

    // QML hands the snapshot over as a variant; anything else is the empty one.
    const QVariantMap fromQml = VpnSettingsModel::statistics(QVariant::fromValue(VpnRuntimeSnapshot(fields)));
    EXPECT_EQ(fromQml.value(QStringLiteral("traffic")).toString(), QStringLiteral("10 KB / 1.5 KB"));
    // An empty variant must still yield a full set of texts, with a zero duration and zero
    // connections, so the screen has something to show before a snapshot exists.
    const QVariantMap empty = VpnSettingsModel::statistics(QVariant());
    EXPECT_EQ(empty.value(QStringLiteral("duration")).toString(), QStringLiteral("00:00:00"));
    EXPECT_EQ(empty.value(QStringLiteral("connections")).toString(), QStringLiteral("0"));
}

}  // namespace
