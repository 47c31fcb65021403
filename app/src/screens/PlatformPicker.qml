import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The platform choices in a drop-down, with its label above it. `value` is
// the chosen platform's stored value.
ColumnLayout {
    id: picker
    property string label: "Платформа"
    property string value: DevicesScreenModel.defaultPlatform
    property alias pickerName: combo.objectName
    readonly property var choices: DevicesScreenModel.platformChoices()

    spacing: 6
    Layout.fillWidth: true

    Label {
        text: picker.label
        color: combo.activeFocus ? "#B9C6FF" : AppTheme.onSurfaceVariant
        font.pixelSize: 13
        Layout.fillWidth: true
    }
    AppComboBox {
        id: combo
        Layout.fillWidth: true
        model: picker.choices
        textRole: "label"
        valueRole: "value"
        entryKeyPrefix: picker.pickerName !== "" ? picker.pickerName + "-" : ""
        currentIndex: Math.max(0, DevicesScreenModel.platformIndex(picker.value))
        onActivated: picker.value = currentValue
        Accessible.name: picker.label
    }
}
