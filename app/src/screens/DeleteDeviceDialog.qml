import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The last question before a device loses its access.
DeviceDialog {
    id: dialog
    property string deviceLabel

    signal confirmed()

    objectName: "delete-device-dialog"
    title: "Удалить устройство?"

    BodyText {
        objectName: "delete-device-text"
        text: DevicesScreenModel.deleteConfirmationText(dialog.deviceLabel)
        Layout.fillWidth: true
    }

    buttons: [
        AppButton {
            objectName: "confirm-delete-device"
            kind: "filled"
            text: "Удалить"
            onClicked: {
                dialog.confirmed()
                dialog.close()
            }
            // The error colour in its strong shade, which carries the button's light label.
            readonly property color danger: "#B3261E"
            background: Rectangle {
                radius: AppTheme.controlRadius
                color: parent.down ? Qt.darker(parent.danger, 1.15) : parent.hovered ? Qt.lighter(parent.danger, 1.12) : parent.danger
                border.width: parent.visualFocus ? 2 : 0
                border.color: AppTheme.onSurface
            }
        },
        AppButton {
            objectName: "cancel-delete-device"
            kind: "text"
            text: "Отмена"
            onClicked: dialog.close()
        }
    ]
}
