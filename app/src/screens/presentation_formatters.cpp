/*
 * Turns service keywords, node labels and counts into Russian display texts. Keywords are
 * normalized and compared with lower-case literals, and those that match none fall through to a
 * default text. Node labels take a longer path: a prefix is stripped, then the rest is searched
 * for a country using patterns built once and kept in function-local statics. Profile statuses
 * pass through VpnProfileStatusView, from which the label, hint and name are chosen, and a name
 * can be turned back into its view.
 */
#include "presentation_formatters.h"

#include <QRegularExpression>
#include <QStringList>

#include <initializer_list>
#include <vector>

namespace {

// Makes " Active " equal to "active". The literals it is compared with must be lower case, or they
// can't match.
QString normalized(const QString& text) { return text.trimmed().toLower(); }

// Case-insensitivity matters for the label prefix, which is matched before any lower-casing. The
// Unicode option lets \s cover spaces such as the no-break space.
constexpr auto unicodeCaseless =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

struct Country {
    QRegularExpression word;  // any of its tokens as a whole word
    QString label;
};

// A token counts only as a whole word: not touching a Latin or Cyrillic
// letter or a digit on either side. Matched against lower-case text with ё
// folded to е.
Country country(std::initializer_list<QStringView> tokens, QString label) {
    // Tokens are escaped so that they match literally. The non-capturing group keeps every
    // alternative between the two lookarounds; without it, they would guard only the first and
    // last token. "de-01" and "de_01" match "de", while "node" does not, because an "o" precedes
    // it.
    QStringList alternatives;
    for (const QStringView token : tokens) alternatives.append(QRegularExpression::escape(token));
    const QString pattern = QStringLiteral("(?<![a-z0-9\u0430-\u044f])(?:%1)(?![a-z0-9\u0430-\u044f])")
                                .arg(alternatives.join(u'|'));
    return {QRegularExpression(pattern, unicodeCaseless), std::move(label)};
}

// Tested in this order; the first match wins.
const std::vector<Country>& countries() {
    // Order decides for labels that name two countries: "de-nl" becomes the Netherlands, as that
    // entry comes before Germany.
    static const std::vector<Country> list{
        country({u"kz", u"kazakhstan", u"казахстан"}, QStringLiteral("🇰🇿 Казахстан")),
        country({u"nl", u"netherlands", u"нидерланды", u"голландия"}, QStringLiteral("🇳🇱 Нидерланды")),
        country({u"de", u"germany", u"германия"}, QStringLiteral("🇩🇪 Германия")),
        country({u"us", u"usa", u"united states", u"сша"}, QStringLiteral("🇺🇸 США")),
    };
    return list;
}

}  // namespace

// The usable flag matters only for "active" and for states not listed here. A "revoked" device
// reads «Отключено» even when usable is true.
QString deviceStateLabel(const QString& state, bool usable) {
    const QString key = normalized(state);
    if (key == u"active") return usable ? QStringLiteral("Активно") : QStringLiteral("Требует внимания");
    if (key == u"pending" || key == u"provisioning") return QStringLiteral("Настраивается");
    if (key == u"traffic_disabled") return QStringLiteral("Трафик приостановлен");
    if (key == u"unavailable") return QStringLiteral("Временно недоступно");
    if (key == u"paused" || key == u"suspended") return QStringLiteral("Приостановлено");
    if (key == u"disabled" || key == u"revoked") return QStringLiteral("Отключено");
    return usable ? QStringLiteral("Готово к работе") : QStringLiteral("Требует внимания");
}

// The whole keyword must match, so "windows 11" reads «Другая платформа».
QString platformLabel(const QString& platform) {
    const QString key = normalized(platform);
    if (key == u"android") return QStringLiteral("Android");
    if (key == u"windows") return QStringLiteral("Windows");
    if (key == u"ios") return QStringLiteral("iOS");
    if (key == u"iphone") return QStringLiteral("iPhone");
    if (key == u"ipad") return QStringLiteral("iPad");
    if (key == u"macos" || key == u"mac") return QStringLiteral("macOS");
    if (key == u"linux") return QStringLiteral("Linux");
    if (key == u"router") return QStringLiteral("Роутер");
    return QStringLiteral("Другая платформа");
}

// "VPN server: Германия 1" loses its prefix, leaving "Германия 1", which then becomes "🇩🇪
// Германия". "VPN server #3" names no country and is shortened to "3".
QString compactNodeLabel(const QString& label) {
    // "vpn", spaces, underscores or hyphens, the word for server or node,
    // then at most one separator, all at the very start.
    static const QRegularExpression prefix(
        QStringLiteral("^vpn[\\s_-]*(?:server|сервер|узел)\\s*[:№#\\-–—]?\\s*"), unicodeCaseless);
    QString stripped = label.trimmed();
    // The pattern is anchored at the start, so the captured length is exactly the number of
    // characters to cut from position 0.
    if (const auto match = prefix.match(stripped); match.hasMatch()) stripped.remove(0, match.capturedLength());
    stripped = stripped.trimmed();

    // The search runs on a folded copy, so a label without a known country is returned with its
    // own case and ё. The folding is needed because ё lies outside the а-я range of the
    // word-boundary checks.
    QString matching = stripped.toLower();
    matching.replace(u'ё', u'е');
    for (const Country& country : countries()) {
        if (country.word.match(matching).hasMatch()) return country.label;
    }
    // A label consisting only of the prefix, such as "VPN server", is empty by now.
    return stripped.isEmpty() ? QStringLiteral("Узел") : stripped;
}

// Picks the Russian plural form from the last two digits: 1 and 21 take «подключение», 3 and 22
// «подключения», 5 and 0 «подключений».
QString connectionsLabel(int count) {
    // In C++ the remainder of a negative number is not positive, so adding 100 and reducing again
    // keeps the result within 0..99.
    const int r100 = (count % 100 + 100) % 100;
    const int r10 = r100 % 10;
    const char16_t* noun = u"подключений";
    // 11 to 14 keep the default noun despite their last digit: 112 leaves 12 and reads «112
    // подключений», although it ends in 2.
    if (r100 < 11 || r100 > 14) {
        if (r10 == 1)
            noun = u"подключение";
        else if (r10 >= 2 && r10 <= 4)
            noun = u"подключения";
    }
    return QString::number(count) + QLatin1Char(' ') + QString::fromUtf16(noun);
}

QString readyConnectionsMessage(int count) {
    return connectionsLabel(count) + (count == 1 ? QStringLiteral(" готово") : QStringLiteral(" готовы"))
        + QStringLiteral(" к работе.");
}

QString notReadyConnectionsMessage(int count) {
    return connectionsLabel(count) + QStringLiteral(" пока ")
        + (count == 1 ? QStringLiteral("не готово") : QStringLiteral("не готовы"))
        + QStringLiteral(". Требуется обновление данных.");
}

// The usable test must come first, as it overrides any status text. An "active" profile that is
// not usable matches no keyword and ends as updateRequired.
VpnProfileStatusView profileStatusView(const QString& status, bool usable) {
    if (usable) return VpnProfileStatusView::ready;
    const QString key = normalized(status);
    if (key == u"pending" || key == u"provisioning" || key == u"preparing") return VpnProfileStatusView::preparing;
    if (key == u"paused" || key == u"suspended") return VpnProfileStatusView::paused;
    if (key == u"disabled" || key == u"revoked") return VpnProfileStatusView::disabled;
    if (key == u"expired") return VpnProfileStatusView::expired;
    return VpnProfileStatusView::updateRequired;
}

// updateRequired breaks out to the final return, which also serves values outside the enumerators.
// With no default label, compilers can warn when a new enumerator is not handled.
QString vpnProfileStatusLabel(VpnProfileStatusView view) {
    switch (view) {
    case VpnProfileStatusView::ready: return QStringLiteral("Готово к подключению");
    case VpnProfileStatusView::updateRequired: break;
    case VpnProfileStatusView::preparing: return QStringLiteral("Подготавливается");
    case VpnProfileStatusView::paused: return QStringLiteral("Приостановлено");
    case VpnProfileStatusView::disabled: return QStringLiteral("Отключено");
    case VpnProfileStatusView::expired: return QStringLiteral("Срок действия истёк");
    }
    return QStringLiteral("Требуется обновление");
}

QString vpnProfileStatusHint(VpnProfileStatusView view) {
    switch (view) {
    case VpnProfileStatusView::ready: return {};
    case VpnProfileStatusView::updateRequired: break;
    case VpnProfileStatusView::preparing:
        return QStringLiteral("Профиль ещё подготавливается. Обновите список позже.");
    case VpnProfileStatusView::paused: return QStringLiteral("Профиль сейчас приостановлен.");
    case VpnProfileStatusView::disabled: return QStringLiteral("Профиль отключён.");
    case VpnProfileStatusView::expired: return QStringLiteral("Срок действия профиля завершён.");
    }
    return QStringLiteral("Обновите список профилей перед подключением.");
}

bool isGoodVpnProfileStatus(VpnProfileStatusView view) { return view == VpnProfileStatusView::ready; }

// These strings are what QML holds and hands back, so changing one also affects any QML that
// compares it.
QString vpnProfileStatusName(VpnProfileStatusView view) {
    switch (view) {
    case VpnProfileStatusView::ready: return QStringLiteral("ready");
    case VpnProfileStatusView::updateRequired: break;
    case VpnProfileStatusView::preparing: return QStringLiteral("preparing");
    case VpnProfileStatusView::paused: return QStringLiteral("paused");
    case VpnProfileStatusView::disabled: return QStringLiteral("disabled");
    case VpnProfileStatusView::expired: return QStringLiteral("expired");
    }
    return QStringLiteral("updateRequired");
}

VpnProfileStatusView vpnProfileStatusFromName(const QString& name) {
    // updateRequired is left out because it is the fallback. Any other new enumerator must join
    // this list, or its name will read back as updateRequired. The comparison is exact, so "Ready"
    // is not recognised.
    for (const auto view : {VpnProfileStatusView::ready, VpnProfileStatusView::preparing, VpnProfileStatusView::paused,
                            VpnProfileStatusView::disabled, VpnProfileStatusView::expired}) {
        if (name == vpnProfileStatusName(view)) return view;
    }
    return VpnProfileStatusView::updateRequired;
}
