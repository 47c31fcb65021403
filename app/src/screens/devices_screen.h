// What the devices screen and the home devices card decide: the platform
// choices of the add and platform dialogs, the capacity line, which actions
// a device offers, the node tags, the label rules of the add dialog, the
// check of an external client link and every snack-bar text. The QML reads
// them through DevicesScreenModel.
#pragma once

#include "models_devices.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace devices_screen {

struct PlatformChoice {
    QString value;
    QString label;
};

// The eight choices, in the order the pickers list them.
const QList<PlatformChoice>& platformChoices();
inline const QString kDefaultPlatform = QStringLiteral("android");
inline const QString kOtherPlatform = QStringLiteral("other");
// The platform dialog starts on the device's platform only when it is one of
// the choice values exactly ("Android" is not "android"); else on "other".
QString initialPlatformChoice(const QString& platform);

// The add dialog's label: at most this many characters, used trimmed, and
// only when something is left after trimming.
inline constexpr int kMaxLabelLength = 80;
QString normalizedLabel(const QString& text);
bool canAddDevice(const QString& text);

// None when there is no overview yet.
std::optional<QString> capacityText(const std::optional<VpnDevicesOverview>& overview);

// The actions a device card offers: Karing only for a usable device with an
// external client link, the QR code for any usable device.
bool offersKaring(const VpnDeviceSummary& device);
bool offersQr(const VpnDeviceSummary& device);
// The device's nodes as compact labels, each once, in order of first occurrence.
QStringList nodeTags(const QStringList& nodeNames);
// "<platform> · <state>" under a device's name on the devices screen.
QString deviceSubtitle(const VpnDeviceSummary& device);

// A device the service is still setting up ("pending", "provisioning"):
// while one is listed the home reloads the devices now and then, so that it
// turns ready without the user refreshing.
bool isBeingSetUp(const VpnDeviceSummary& device);
inline constexpr int kSetUpReloadIntervalMs = 5000;

// A link goes to Karing only when it parses as an address with the https scheme.
bool isSecureClientLink(const QString& link);

QString deleteConfirmationText(const QString& label);

// Snack-bar texts.
inline const QString kDeviceAdded = QStringLiteral("Устройство добавлено и подготавливается.");
inline const QString kPlatformUpdated = QStringLiteral("Платформа устройства обновлена.");
inline const QString kDeviceDeleted = QStringLiteral("Устройство удалено.");
inline const QString kOperationFailed = QStringLiteral("Операция не выполнена.");
inline const QString kInsecureLink = QStringLiteral("Безопасная ссылка подключения недоступна.");
inline const QString kKaringOpenFailed = QStringLiteral("Не удалось открыть Karing.");
// The result of an operation: its own message, else the controller's
// devices message, else the fallback (by default kOperationFailed).
QString resultMessage(const std::optional<QString>& message, const std::optional<QString>& devicesMessage,
                      const std::optional<QString>& fallback = std::nullopt);

}  // namespace devices_screen

class DevicesScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(int maxLabelLength READ maxLabelLength CONSTANT)
    Q_PROPERTY(QString defaultPlatform READ defaultPlatform CONSTANT)
    Q_PROPERTY(QString deviceAdded READ deviceAdded CONSTANT)
    Q_PROPERTY(QString platformUpdated READ platformUpdated CONSTANT)
    Q_PROPERTY(QString deviceDeleted READ deviceDeleted CONSTANT)
    Q_PROPERTY(QString insecureLink READ insecureLink CONSTANT)
    Q_PROPERTY(QString karingOpenFailed READ karingOpenFailed CONSTANT)
    Q_PROPERTY(int setUpReloadIntervalMs READ setUpReloadIntervalMs CONSTANT)

public:
    using QObject::QObject;

    static int maxLabelLength() { return devices_screen::kMaxLabelLength; }
    static QString defaultPlatform() { return devices_screen::kDefaultPlatform; }
    static QString deviceAdded() { return devices_screen::kDeviceAdded; }
    static QString platformUpdated() { return devices_screen::kPlatformUpdated; }
    static QString deviceDeleted() { return devices_screen::kDeviceDeleted; }
    static QString insecureLink() { return devices_screen::kInsecureLink; }
    static QString karingOpenFailed() { return devices_screen::kKaringOpenFailed; }
    static int setUpReloadIntervalMs() { return devices_screen::kSetUpReloadIntervalMs; }

    // [{value, label}] in picker order.
    Q_INVOKABLE static QVariantList platformChoices();
    Q_INVOKABLE static int platformIndex(const QString& value);
    Q_INVOKABLE static QString initialPlatformChoice(const QString& platform) {
        return devices_screen::initialPlatformChoice(platform);
    }
    Q_INVOKABLE static QString normalizedLabel(const QString& text) { return devices_screen::normalizedLabel(text); }
    Q_INVOKABLE static bool canAddDevice(const QString& text) { return devices_screen::canAddDevice(text); }
    // The session's devicesOverview; empty when there is none.
    Q_INVOKABLE static QString capacityText(const QVariant& overview);
    // A VpnDeviceSummary from the session's devices.
    Q_INVOKABLE static bool offersKaring(const QVariant& device);
    Q_INVOKABLE static bool offersQr(const QVariant& device);
    Q_INVOKABLE static QString deviceSubtitle(const QVariant& device);
    // Whether any of the session's devices is still being set up.
    Q_INVOKABLE static bool anyBeingSetUp(const QVariantList& devices);
    // Equal for two lists of the session's devices exactly when they show the same.
    Q_INVOKABLE static QString devicesSignature(const QVariantList& devices);
    Q_INVOKABLE static QStringList nodeTags(const QStringList& nodeNames) { return devices_screen::nodeTags(nodeNames); }
    Q_INVOKABLE static bool isSecureClientLink(const QString& link) {
        return devices_screen::isSecureClientLink(link);
    }
    Q_INVOKABLE static QString deleteConfirmationText(const QString& label) {
        return devices_screen::deleteConfirmationText(label);
    }
    // Texts are null/undefined when absent.
    Q_INVOKABLE static QString resultMessage(const QVariant& message, const QVariant& devicesMessage,
                                             const QVariant& fallback = QVariant());
};
