// The devices and profiles screens' rules as tables: platform choices,
// the add dialog's label, the capacity line, the actions a device offers,
// the Karing link check, the result texts, and the grouping and readiness
// of profiles.
#include "devices_screen.h"
#include "profiles_screen.h"

#include <gtest/gtest.h>

namespace {

Json parse(const char* text) { return Json::parse(text); }

// Rows are built through fromJson and name just the fields a rule needs, so they also pin what an
// absent field comes to: {"usable": true} stands for a device without any link.
VpnDeviceSummary device(const char* json) { return VpnDeviceSummary::fromJson(parse(json)); }
VpnProfileSummary profile(const char* json) { return VpnProfileSummary::fromJson(parse(json)); }

// Keeps the order of the groups, so one comparison with a list checks their number, their keys and
// their sequence together.
QStringList keysOf(const QList<profiles_screen::ProfileGroup>& groups) {
    QStringList keys;
    for (const auto& group : groups) keys.append(group.key);
    return keys;
}

// The order of the choices matters as well as their set: the screen test moves through the picker
// with the Down key, two steps from "android" to "ipad" and one from "ipad" to "windows". A choice
// put in between changes what those steps select.
TEST(DevicesScreenRules, PlatformChoicesAndTheInitialChoice) {
    QStringList values;
    QStringList labels;
    for (const auto& choice : devices_screen::platformChoices()) {
        values.append(choice.value);
        labels.append(choice.label);
    }
    EXPECT_EQ(values, (QStringList{"android", "iphone", "ipad", "windows", "macos", "linux", "router", "other"}));
    EXPECT_EQ(labels.first(), QStringLiteral("Android"));
    EXPECT_EQ(labels.last(), QStringLiteral("Другая платформа"));

    struct Case {
        const char* platform;
        const char* initial;
    };
    // Only an exact choice value is kept; platformLabel would read "Android"
    // and "ios" fine, the picker has no such entries.
    for (const Case& c : {Case{"android", "android"}, Case{"router", "router"}, Case{"Android", "other"},
                          Case{" linux", "other"}, Case{"ios", "other"}, Case{"", "other"}}) {
        // The value with a leading space shows that nothing is trimmed before the match, and the
        // empty one that a device without a platform also starts on "other".
        EXPECT_EQ(devices_screen::initialPlatformChoice(QString::fromUtf8(c.platform)), QString::fromUtf8(c.initial))
            << c.platform;
    }
}

// Text and verdict are checked on the same input, so the two rules cannot drift apart: whatever
// normalises to an empty label is refused. Spaces inside a label stay, as "a b" shows.
TEST(DevicesScreenRules, AddDialogLabel) {
    struct Case {
        const char* text;
        const char* label;
        bool accepted;
    };
    for (const Case& c : {Case{"", "", false}, Case{"   ", "", false}, Case{"\t\n", "", false},
                          Case{"  Ноутбук  ", "Ноутбук", true}, Case{"a b", "a b", true}}) {
        EXPECT_EQ(devices_screen::normalizedLabel(QString::fromUtf8(c.text)), QString::fromUtf8(c.label)) << c.text;
        EXPECT_EQ(devices_screen::canAddDevice(QString::fromUtf8(c.text)), c.accepted) << c.text;
    }
}

TEST(DevicesScreenRules, CapacityText) {
    // Without an overview there is no line at all, which differs from an overview that counts zero
    // devices.
    EXPECT_EQ(devices_screen::capacityText(std::nullopt), std::nullopt);
    struct Case {
        const char* overview;
        const char* text;
    };
    for (const Case& c : {
             Case{R"({"active_count": 2})", "Активных устройств: 2."},
             Case{R"({"active_count": 2, "paid_vizidu": {"tariff_code": "month"}})", "Активных устройств: 2."},
             // Without the used count the active devices stand in; free is clamped at 0.
             Case{R"({"active_count": 5, "paid_vizidu": {"device_limit": 3}})",
                  "Использовано устройств: 5 из 3. Свободно: 0."},
             Case{R"({"active_count": 0, "paid_vizidu": {"device_limit": 3, "used_devices": 1}})",
                  "Использовано устройств: 1 из 3. Свободно: 2."},
             // The service's own counts win over the computed ones.
             Case{R"({"active_count": 9, "paid_vizidu": {"device_limit": 3, "used_devices": 1, "free_devices": 7}})",
                  "Использовано устройств: 1 из 3. Свободно: 7."},
         }) {
        EXPECT_EQ(devices_screen::capacityText(VpnDevicesOverview::fromJson(parse(c.overview))),
                  QString::fromUtf8(c.text))
            << c.overview;
    }
}

// The QR code needs just a usable device. Karing needs a usable device and a link as well, taken
// from either subscription_url or hiddify_url.
TEST(DevicesScreenRules, ActionsADeviceOffers) {
    struct Case {
        const char* device;
        bool karing;
        bool qr;
    };
    for (const Case& c : {
             Case{R"({"usable": true, "subscription_url": "https://s/sub/1"})", true, true},
             Case{R"({"usable": true, "hiddify_url": "https://s/h/1"})", true, true},
             Case{R"({"usable": true, "subscription_url": "  "})", false, true},
             Case{R"({"usable": true})", false, true},
             Case{R"({"usable": false, "subscription_url": "https://s/sub/1"})", false, false},
         }) {
        const VpnDeviceSummary summary = device(c.device);
        EXPECT_EQ(devices_screen::offersKaring(summary), c.karing) << c.device;
        EXPECT_EQ(devices_screen::offersQr(summary), c.qr) << c.device;
    }
    EXPECT_EQ(devices_screen::deviceSubtitle(device(R"({"platform": "Android", "state": "active", "usable": true})")),
              QStringLiteral("Android · Активно"));
    // Names are first turned into tags and then made unique, in the order of first appearance:
    // "de-1", "Germany #2" and the second "de-1" all give the German tag once, so five names end
    // as three tags. A name that points to no country becomes the general "Узел".
    EXPECT_EQ(devices_screen::nodeTags({"de-1", "Germany #2", "nl-1", "VPN server", "de-1"}),
              (QStringList{"🇩🇪 Германия", "🇳🇱 Нидерланды", "Узел"}));
}

TEST(DevicesScreenRules, OnlyHttpsLinksGoToKaring) {
    struct Case {
        const char* link;
        bool secure;
    };
    for (const Case& c : {Case{"https://vpn.example/sub/abc?x=1&y=2", true}, Case{"HTTPS://vpn.example/sub", true},
                          Case{"http://vpn.example/sub/abc", false}, Case{"karing://install-config?url=x", false},
                          Case{"javascript:alert(1)", false}, Case{"vpn.example/sub", false},
                          Case{"https://bad host/", false}, Case{"", false}}) {
        EXPECT_EQ(devices_screen::isSecureClientLink(QString::fromUtf8(c.link)), c.secure) << c.link;
    }
}

// The texts have a fixed precedence: the screen's own, then the service's, then the fallback.
TEST(DevicesScreenRules, ResultMessages) {
    using devices_screen::resultMessage;
    const QString own = QStringLiteral("Устройство удалено.");
    const QString service = QStringLiteral("Достигнут лимит устройств.");
    EXPECT_EQ(resultMessage(own, service), own);
    EXPECT_EQ(resultMessage(std::nullopt, service), service);
    EXPECT_EQ(resultMessage(std::nullopt, std::nullopt), QStringLiteral("Операция не выполнена."));
    EXPECT_EQ(resultMessage(std::nullopt, std::nullopt, devices_screen::kInsecureLink), devices_screen::kInsecureLink);
    // The third argument replaces the general failure text alone. A message from the service still
    // goes before it.
    EXPECT_EQ(resultMessage(std::nullopt, service, devices_screen::kInsecureLink), service);
    EXPECT_EQ(devices_screen::deleteConfirmationText(QStringLiteral("Телефон")),
              QStringLiteral("Устройство «Телефон» потеряет доступ. Это действие нельзя отменить."));
}

// The id is tried before the label. Two devices share the label "Ноутбук" on purpose, so that a
// match by label has to choose between them.
TEST(ProfilesScreenRules, FindDevice) {
    const QList<VpnDeviceSummary> devices{device(R"({"id": "d1", "label": "Телефон", "platform": "android"})"),
                                          device(R"({"id": "d2", "label": "Ноутбук", "platform": "linux"})"),
                                          device(R"({"id": "d3", "label": "Ноутбук", "platform": "windows"})")};
    struct Case {
        const char* profile;
        const char* deviceId;  // empty: none
    };
    for (const Case& c : {
             // Id and label point at different devices here, d2 and d1, and the id decides.
             Case{R"({"device": {"id": "d2", "label": "Телефон"}})", "d2"},
             // An unknown id falls back to the label, the first match wins.
             Case{R"({"device": {"id": "zz", "label": "Ноутбук"}})", "d2"},
             Case{R"({"device": {"label": "Телефон"}})", "d1"},
             // Labels match exactly.
             Case{R"({"device": {"label": "телефон "}})", ""},
             Case{R"({"device": {"id": "zz", "label": "Планшет"}})", ""},
         }) {
        const auto found = profiles_screen::findDevice(profile(c.profile), devices);
        // A null QString equals an empty one in Qt, so the "" in the table matches when no device
        // is found.
        EXPECT_EQ(found ? found->id() : QString(), QString::fromUtf8(c.deviceId)) << c.profile;
    }
}

// Groups stand in the order in which their first profiles come: p1 opens "ноутбук", p2 opens "d1"
// and p4 opens "gone", while p3 and p5 join groups already there. The key decides who belongs
// together; title and platform are display text taken along the way.
TEST(ProfilesScreenRules, GroupingByDeviceIdThenDeviceThenLabel) {
    const QList<VpnDeviceSummary> devices{device(R"({"id": "d1", "label": "Телефон", "platform": "android"})"),
                                          device(R"({"id": "d2", "label": "Роутер дома", "platform": "router"})")};
    const QList<VpnProfileSummary> profiles{
        // No id, no device: grouped by the label trimmed and lower-cased,
        // titled with the first one's label.
        profile(R"({"id": "p1", "device": {"label": " Ноутбук"}})"),
        // Found by label: grouped under the device's id, with its platform.
        profile(R"({"id": "p2", "device": {"label": "Телефон"}})"),
        profile(R"({"id": "p3", "device": {"label": "НОУТБУК  "}})"),
        // Its own id matches nothing; the label finds the device's platform,
        // the group stays its own id.
        profile(R"({"id": "p4", "device": {"id": "gone", "label": "Роутер дома"}})"),
        profile(R"({"id": "p5", "device": {"id": "d1", "label": "Телефон", "platform": "iphone"}})"),
    };
    const auto groups = profiles_screen::groupProfiles(profiles, devices);
    // An ASSERT, because the checks below index groups 0 to 2 and would read past the end of a
    // shorter list.
    ASSERT_EQ(keysOf(groups), (QStringList{"ноутбук", "d1", "gone"}));
    EXPECT_EQ(groups[0].title, QStringLiteral(" Ноутбук"));
    // Neither the profile nor a known device gives a platform, so it stays empty here and is put
    // into words by groupPlatformText.
    EXPECT_EQ(groups[0].platform, QString());
    EXPECT_EQ(groups[0].profiles.size(), 2);
    EXPECT_EQ(groups[0].profiles[1].id(), QStringLiteral("p3"));
    // The group keeps the platform of its first profile.
    EXPECT_EQ(groups[1].platform, QStringLiteral("android"));
    EXPECT_EQ(groups[1].profiles.size(), 2);
    EXPECT_EQ(groups[2].platform, QStringLiteral("router"));
    EXPECT_EQ(groups[2].title, QStringLiteral("Роутер дома"));

    // Groups come from profiles alone; devices without profiles make none.
    EXPECT_TRUE(profiles_screen::groupProfiles({}, devices).isEmpty());
    EXPECT_EQ(profiles_screen::groupPlatformText(QString()), QStringLiteral("Платформа не указана"));
    EXPECT_EQ(profiles_screen::groupPlatformText(QStringLiteral("router")), QStringLiteral("Роутер"));
    EXPECT_EQ(profiles_screen::profilePlatformLine(QString()), QStringLiteral("Платформа: не указана"));
    // The platform goes through the label lookup, which also reads spellings that the picker does
    // not offer.
    EXPECT_EQ(profiles_screen::profilePlatformLine(QStringLiteral("Mac")), QStringLiteral("Платформа: macOS"));
}

// The first clause is present even at 0 ready, while the second is left out when nothing waits.
// The noun follows the Russian count forms: "подключение" for 1 and 21, "подключения" for 2 and 3,
// "подключений" for 0 and 5.
TEST(ProfilesScreenRules, ReadinessSummary) {
    struct Case {
        int ready;
        int waiting;
        const char* text;
    };
    for (const Case& c : {
             Case{1, 2, "1 подключение готово к подключению, 2 подключения требуют внимания."},
             Case{1, 0, "1 подключение готово к подключению."},
             Case{3, 0, "3 подключения готовы к подключению."},
             Case{0, 1, "0 подключений готовы к подключению, 1 подключение требует внимания."},
             Case{21, 5, "21 подключение готовы к подключению, 5 подключений требуют внимания."},
         }) {
        QList<VpnProfileSummary> profiles;
        for (int i = 0; i < c.ready; ++i) profiles.append(profile(R"({"usable": true})"));
        // The status says "active" and the profile still counts as waiting: readiness is read from
        // usable, not from the status.
        for (int i = 0; i < c.waiting; ++i) profiles.append(profile(R"({"usable": false, "status": "active"})"));
        EXPECT_EQ(profiles_screen::readinessSummary(profiles), QString::fromUtf8(c.text)) << c.text;
    }
}

}  // namespace
