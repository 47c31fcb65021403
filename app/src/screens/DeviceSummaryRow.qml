import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// One device in the home devices card: ready or not at a glance, its name,
// state, platform and nodes.
ColumnLayout {
    id: row
    property var device
    readonly property color stateColor: device.usable ? AppTheme.primary : AppTheme.error

    objectName: "device-" + device.id
    spacing: 4
    Layout.fillWidth: true

    RowLayout {
        spacing: 10
        Layout.fillWidth: true
        Icon {
            name: row.device.usable ? "check_circle" : "info"
            size: 20
            color: row.stateColor
            Layout.alignment: Qt.AlignTop
        }
        Label {
            objectName: "device-label-" + row.device.id
            text: row.device.label
            font.pixelSize: 15
            font.weight: Font.Bold
            color: AppTheme.onSurface
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Label {
            objectName: "device-state-" + row.device.id
            text: PresentationFormatters.deviceStateLabel(row.device.state, row.device.usable)
            font.pixelSize: 14
            font.weight: Font.Bold
            color: row.stateColor
            Layout.alignment: Qt.AlignTop
        }
    }
    Label {
        text: PresentationFormatters.platformLabel(row.device.platform)
        font.pixelSize: 12
        color: AppTheme.onSurfaceVariant
        Layout.leftMargin: 30
        Layout.fillWidth: true
    }
    NodeTags {
        nodeNames: row.device.nodeNames
        Layout.leftMargin: 30
        Layout.topMargin: 2
    }
}
