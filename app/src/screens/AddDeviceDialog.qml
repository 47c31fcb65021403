import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// A new device's name (at most 80 characters, used trimmed) and platform.
// "Добавить" does nothing while the name is blank.
DeviceDialog {
    id: dialog
    // The field's text trimmed, as it will be sent.
    readonly property string label: DevicesScreenModel.normalizedLabel(labelField.text)
    property alias platform: platformPicker.value

    signal submitted(string label, string platform)

    function submit() {
        if (!DevicesScreenModel.canAddDevice(labelField.text)) return
        dialog.submitted(dialog.label, dialog.platform)
        dialog.close()
    }

    objectName: "add-device-dialog"
    title: "Добавить устройство"
    onOpened: labelField.field.forceActiveFocus()

    AppTextField {
        id: labelField
        fieldName: "device-label-input"
        label: "Название"
        Layout.fillWidth: true
        field.maximumLength: DevicesScreenModel.maxLabelLength
        onAccepted: dialog.submit()
    }
    Label {
        objectName: "device-label-counter"
        text: labelField.text.length + " / " + DevicesScreenModel.maxLabelLength
        color: AppTheme.onSurfaceVariant
        font.pixelSize: 12
        horizontalAlignment: Text.AlignRight
        Layout.fillWidth: true
        Layout.topMargin: -8
    }
    PlatformPicker {
        id: platformPicker
        pickerName: "device-platform-input"
    }

    buttons: [
        AppButton {
            objectName: "confirm-add-device"
            kind: "filled"
            text: "Добавить"
            onClicked: dialog.submit()
        },
        AppButton {
            objectName: "cancel-add-device"
            kind: "text"
            text: "Отмена"
            onClicked: dialog.close()
        }
    ]
}
