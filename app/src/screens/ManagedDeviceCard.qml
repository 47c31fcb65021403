import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// One device on the devices screen: its name and state, its nodes, the
// actions menu (platform, delete) and, for a usable device, the hand-off to
// Karing and the QR code.
SectionCard {
    id: card
    property var device
    property bool mutating: false
    property bool offersKaring: false
    property bool offersQr: false

    signal changePlatformRequested()
    signal deleteRequested()
    signal openKaringRequested()
    signal showQrRequested()

    objectName: "managed-device-" + device.id
    Accessible.name: device.label

    RowLayout {
        spacing: 12
        Layout.fillWidth: true
        Icon {
            name: card.device.usable ? "check_circle" : "schedule"
            color: card.device.usable ? AppTheme.primary : AppTheme.onSurfaceVariant
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 2
        }
        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            Label {
                objectName: "managed-device-label-" + card.device.id
                text: card.device.label
                font.pixelSize: 17
                font.weight: Font.Bold
                color: AppTheme.onSurface
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            BodyText {
                objectName: "managed-device-subtitle-" + card.device.id
                text: DevicesScreenModel.deviceSubtitle(card.device)
                Layout.fillWidth: true
            }
        }
        AppIconButton {
            id: menuButton
            // The open menu, if any; a fresh one for every opening.
            property Menu menu: null
            objectName: "device-actions-" + card.device.id
            iconName: "more_vert"
            toolTipText: "Действия с устройством"
            toolTipSuppressed: menu !== null
            enabled: !card.mutating
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: -8
            Layout.rightMargin: -6
            onClicked: {
                if (menu !== null) return
                menu = actionsMenu.createObject(menuButton)
                menu.open()
            }

            Component {
                id: actionsMenu
                AppMenu {
                    id: actions
                    y: menuButton.height
                    x: menuButton.width - width
                    onClosed: {
                        menuButton.menu = null
                        actions.destroy()
                    }
                    AppMenuItem {
                        objectName: "change-platform-" + card.device.id
                        text: "Сменить платформу"
                        onTriggered: card.changePlatformRequested()
                    }
                    AppMenuItem {
                        objectName: "delete-device-" + card.device.id
                        text: "Удалить устройство"
                        onTriggered: card.deleteRequested()
                    }
                }
            }
        }
    }

    NodeTags {
        nodeNames: card.device.nodeNames
    }

    BodyText {
        objectName: "managed-device-not-ready-" + card.device.id
        visible: !card.device.usable
        text: "Подключение ещё не готово. Обновите список немного позже."
        font.pixelSize: 13
        color: Qt.rgba(AppTheme.onSurfaceVariant.r, AppTheme.onSurfaceVariant.g, AppTheme.onSurfaceVariant.b, 0.85)
        Layout.fillWidth: true
    }

    Flow {
        visible: card.offersKaring || card.offersQr
        spacing: 10
        Layout.fillWidth: true
        Layout.topMargin: 2
        AppButton {
            objectName: "open-karing-" + card.device.id
            visible: card.offersKaring
            kind: "filled"
            text: "Открыть в Karing"
            iconName: "open_in_new"
            enabled: !card.mutating
            onClicked: card.openKaringRequested()
        }
        AppButton {
            objectName: "show-qr-" + card.device.id
            visible: card.offersQr
            kind: "outlined"
            text: "Показать QR"
            iconName: "qr_code_2"
            enabled: !card.mutating
            onClicked: card.showQrRequested()
        }
    }
}
