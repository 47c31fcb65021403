import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The third destination: the account's VPN devices in brief; the card opens
// the devices screen, where they are managed.
ResponsiveListView {
    id: page
    objectName: "devices-page"
    property var home
    readonly property var devices: home && home.session ? home.session.devices : []

    SectionCard {
        objectName: "devices-summary-card"
        title: "Устройства"
        iconName: "devices"
        trailingIconName: "chevron_right"
        tappable: true
        onTapped: page.home.openDevices()

        BodyText {
            objectName: "devices-summary-empty"
            visible: page.devices.length === 0
            text: "Активных устройств пока нет."
            Layout.fillWidth: true
        }
        Repeater {
            model: page.devices
            DeviceSummaryRow {
                required property var modelData
                device: modelData
            }
        }
        BodyText {
            objectName: "devices-summary-hint"
            visible: page.devices.length > 0
            text: "Нажмите, чтобы добавить устройство или управлять доступом."
            Layout.fillWidth: true
            Layout.topMargin: 4
        }
    }
}
