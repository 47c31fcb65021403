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
            background: Rectangle {
                radius: AppTheme.controlRadius
                color: parent.down ? Qt.darker(AppTheme.error, 1.15) : parent.hovered ? Qt.lighter(AppTheme.error, 1.08) : AppTheme.error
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
