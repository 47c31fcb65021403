import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// A card with one text: a notice, or an error in the error colour.
Rectangle {
    id: card
    property alias text: label.text
    property bool isError: false

    Layout.fillWidth: true
    implicitHeight: row.implicitHeight + 2 * 14
    radius: AppTheme.cardRadius
    color: AppTheme.surface
    border.width: 1
    border.color: isError ? Qt.rgba(AppTheme.error.r, AppTheme.error.g, AppTheme.error.b, 0.45) : AppTheme.cardOutline
    Accessible.role: isError ? Accessible.AlertMessage : Accessible.StaticText
    Accessible.name: label.text

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12
        Icon {
            name: card.isError ? "error_outline" : "info"
            color: card.isError ? AppTheme.error : AppTheme.onSurfaceVariant
            Layout.alignment: Qt.AlignTop
        }
        Label {
            id: label
            objectName: card.objectName !== "" ? card.objectName + "-text" : ""
            wrapMode: Text.Wrap
            color: card.isError ? AppTheme.error : AppTheme.onSurfaceVariant
            font.pixelSize: 14
            lineHeight: 1.15
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
