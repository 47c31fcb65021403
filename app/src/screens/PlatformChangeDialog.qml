import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// A device's new platform; starts on its platform when that is one of the
// choices exactly, else on "other".
DeviceDialog {
    id: dialog
    property string currentPlatform
    property alias choice: platformPicker.value

    signal confirmed(string platform)

    objectName: "platform-change-dialog"
    title: "Сменить платформу?"

    BodyText {
        text: "Профили подключения могут быть перевыпущены. Название устройства не изменится."
        Layout.fillWidth: true
    }
    PlatformPicker {
        id: platformPicker
        pickerName: "platform-change-input"
        value: DevicesScreenModel.initialPlatformChoice(dialog.currentPlatform)
    }

    buttons: [
        AppButton {
            objectName: "confirm-platform-change"
            kind: "filled"
            text: "Сменить"
            onClicked: {
                dialog.confirmed(dialog.choice)
                dialog.close()
            }
        },
        AppButton {
            objectName: "cancel-platform-change"
            kind: "text"
            text: "Отмена"
            onClicked: dialog.close()
        }
    ]
}
