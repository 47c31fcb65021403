/*
 * Holds the rules of the devices list and its dialogs: platform choices, capacity line, offered
 * actions, tags and result texts. The functions in the devices_screen namespace work on typed
 * values; the DevicesScreenModel methods convert the QVariants from QML and call them, with false
 * or an empty text when a single device does not convert. The only shared data is the constant
 * list of platform choices, which both the pickers and the index lookup read.
 */
#include "devices_screen.h"

#include "models_json.h"

#include "presentation_formatters.h"

#include <QUrl>

#include <algorithm>

namespace devices_screen {

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid. platformIndex returns positions in this list, so reordering it moves them as well.
const QList<PlatformChoice>& platformChoices() {
    static const QList<PlatformChoice> choices{
        {QStringLiteral("android"), QStringLiteral("Android")},
        {QStringLiteral("iphone"), QStringLiteral("iPhone")},
        {QStringLiteral("ipad"), QStringLiteral("iPad")},
        {QStringLiteral("windows"), QStringLiteral("Windows")},
        {QStringLiteral("macos"), QStringLiteral("macOS")},
        {QStringLiteral("linux"), QStringLiteral("Linux")},
        {QStringLiteral("router"), QStringLiteral("Роутер")},
        {QStringLiteral("other"), QStringLiteral("Другая платформа")},
    };
    return choices;
}

// The fallback has to remain an entry of the list, otherwise platformIndex would give -1 for it.
QString initialPlatformChoice(const QString& platform) {
    const auto& choices = platformChoices();
    const bool known = std::any_of(choices.begin(), choices.end(),
                                   [&](const PlatformChoice& choice) { return choice.value == platform; });
    return known ? platform : kOtherPlatform;
}

QString normalizedLabel(const QString& text) { return text.trimmed(); }

bool canAddDevice(const QString& text) { return !normalizedLabel(text).isEmpty(); }

// Falls back step by step: no overview gives none, no paid plan or no limit gives only the active
// count, and a limit gives the full line.
std::optional<QString> capacityText(const std::optional<VpnDevicesOverview>& overview) {
    if (!overview) return std::nullopt;
    const auto& paid = overview->paidVizidu();
    if (!paid || !paid->deviceLimit()) {
        return QStringLiteral("Активных устройств: %1.").arg(overview->activeCount());
    }
    const qint64 limit = *paid->deviceLimit();
    // The active count steps in only when the used number is absent; a reported 0 stays 0.
    const qint64 used = paid->usedDevices().value_or(overview->activeCount());
    // A reported free number is taken as it is. Otherwise it is limit minus used, never below
    // zero: limit 5 with 3 used gives 2, with 7 used gives 0. The inner max keeps the upper bound
    // from falling below the lower one on a negative limit, for which std::clamp is undefined.
    const qint64 available =
        paid->freeDevices().value_or(std::clamp<qint64>(limit - used, 0, std::max<qint64>(limit, 0)));
    return QStringLiteral("Использовано устройств: %1 из %2. Свободно: %3.").arg(used).arg(limit).arg(available);
}

// Only the presence of a link is tested here; its scheme is a matter for isSecureClientLink.
bool offersKaring(const VpnDeviceSummary& device) { return device.usable() && device.externalClientUrl().has_value(); }

bool offersQr(const VpnDeviceSummary& device) { return device.usable(); }

// Duplicates are looked for after shortening, so two different node names with the same compact
// label give one tag.
QStringList nodeTags(const QStringList& nodeNames) {
    QStringList tags;
    for (const QString& name : nodeNames) {
        const QString tag = compactNodeLabel(name);
        if (!tags.contains(tag)) tags.append(tag);
    }
    return tags;
}

QString deviceSubtitle(const VpnDeviceSummary& device) {
    return platformLabel(device.platform()) + QStringLiteral(" · ") + deviceStateLabel(device.state(), device.usable());
}

// Trimmed and lower-cased first, so " Pending " matches as well.
bool isBeingSetUp(const VpnDeviceSummary& device) {
    const QString state = device.state().trimmed().toLower();
    return state == u"pending" || state == u"provisioning";
}

bool isSecureClientLink(const QString& link) {
    const QUrl url(link, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https");
}

QString deleteConfirmationText(const QString& label) {
    return QStringLiteral("Устройство «") + label + QStringLiteral("» потеряет доступ. Это действие нельзя отменить.");
}

// Presence decides, not content: a message that is there but empty still wins over the later ones.
QString resultMessage(const std::optional<QString>& message, const std::optional<QString>& devicesMessage,
                      const std::optional<QString>& fallback) {
    if (message) return *message;
    if (devicesMessage) return *devicesMessage;
    return fallback.value_or(kOperationFailed);
}

}  // namespace devices_screen

QVariantList DevicesScreenModel::platformChoices() {
    QVariantList choices;
    for (const auto& choice : devices_screen::platformChoices()) {
        choices.append(QVariantMap{{QStringLiteral("value"), choice.value}, {QStringLiteral("label"), choice.label}});
    }
    return choices;
}

// Gives -1 for a value that is not listed, which a Qt Quick ComboBox takes as no selection.
int DevicesScreenModel::platformIndex(const QString& value) {
    const auto& choices = devices_screen::platformChoices();
    for (qsizetype i = 0; i < choices.size(); ++i) {
        if (choices[i].value == value) return static_cast<int>(i);
    }
    return -1;
}

QString DevicesScreenModel::capacityText(const QVariant& overview) {
    return devices_screen::capacityText(optionalFromVariant<VpnDevicesOverview>(overview)).value_or(QString());
}

bool DevicesScreenModel::offersKaring(const QVariant& device) {
    const auto summary = optionalFromVariant<VpnDeviceSummary>(device);
    return summary && devices_screen::offersKaring(*summary);
}

bool DevicesScreenModel::offersQr(const QVariant& device) {
    const auto summary = optionalFromVariant<VpnDeviceSummary>(device);
    return summary && devices_screen::offersQr(*summary);
}

QString DevicesScreenModel::deviceSubtitle(const QVariant& device) {
    const auto summary = optionalFromVariant<VpnDeviceSummary>(device);
    return summary ? devices_screen::deviceSubtitle(*summary) : QString();
}

// Stops at the first match; an empty list gives false.
bool DevicesScreenModel::anyBeingSetUp(const QVariantList& devices) {
    return std::any_of(devices.begin(), devices.end(), [](const QVariant& value) {
        const auto device = optionalFromVariant<VpnDeviceSummary>(value);
        return device && devices_screen::isBeingSetUp(*device);
    });
}

// Three separators nest without clashing: 0x1d between node names, 0x1f between fields, 0x1e
// between devices. The order of the devices counts, so a reordered list gives another signature.
QString DevicesScreenModel::devicesSignature(const QVariantList& devices) {
    // Unit and record separators cannot occur in the service's texts.
    const QChar unit(0x1f);
    QStringList records;
    for (const QVariant& value : devices) {
        const auto device = optionalFromVariant<VpnDeviceSummary>(value);
        if (!device) continue;
        // Every record has the same seven fields, with an absent link kept as an empty one so that
        // positions hold. A device detail newly shown on screen has to be added here, or a change
        // in it would leave the signature the same.
        records.append(QStringList{device->id(), device->label(), device->platform(), device->state(),
                                   device->usable() ? QStringLiteral("1") : QStringLiteral("0"),
                                   device->nodeNames().join(QChar(0x1d)), device->externalClientUrl().value_or(QString())}
                           .join(unit));
    }
    return records.join(QChar(0x1e));
}

// An undefined or null text converts to none, which lets the next one in line take its place.
QString DevicesScreenModel::resultMessage(const QVariant& message, const QVariant& devicesMessage,
                                          const QVariant& fallback) {
    return devices_screen::resultMessage(optionalFromVariant<QString>(message), optionalFromVariant<QString>(devicesMessage),
                                         optionalFromVariant<QString>(fallback));
}
