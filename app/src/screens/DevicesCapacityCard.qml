import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// How many devices the access allows and how many are used.
Rectangle {
    id: card
    property var overview
    readonly property string text: DevicesScreenModel.capacityText(overview)

    objectName: "devices-capacity"
    visible: text !== ""
    Layout.fillWidth: true
    implicitHeight: row.implicitHeight + 2 * 14
    radius: AppTheme.cardRadius
    color: AppTheme.surface
    border.width: 1
    border.color: AppTheme.cardOutline
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12
        Icon {
            name: "devices"
            color: "#B9C6FF"
        }
        BodyText {
            objectName: "devices-capacity-text"
            text: card.text
            color: AppTheme.onSurface
            font.pixelSize: 15
            Layout.fillWidth: true
        }
    }
}
