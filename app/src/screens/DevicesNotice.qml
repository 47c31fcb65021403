import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// One line of news at the top of the devices list; in the error colour when
// it reports a failure.
Rectangle {
    id: notice
    property alias text: message.text
    property bool isError: false

    Layout.fillWidth: true
    implicitHeight: row.implicitHeight + 2 * 14
    radius: AppTheme.cardRadius
    color: isError ? Qt.rgba(AppTheme.error.r, AppTheme.error.g, AppTheme.error.b, 0.10) : AppTheme.surface
    border.width: 1
    border.color: isError ? Qt.rgba(AppTheme.error.r, AppTheme.error.g, AppTheme.error.b, 0.45) : AppTheme.cardOutline
    Accessible.role: Accessible.StaticText
    Accessible.name: message.text

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12
        Icon {
            name: notice.isError ? "error_outline" : "info"
            size: 22
            color: notice.isError ? AppTheme.error : "#B9C6FF"
            Layout.alignment: Qt.AlignTop
        }
        BodyText {
            id: message
            objectName: notice.objectName !== "" ? notice.objectName + "-text" : ""
            color: notice.isError ? AppTheme.error : AppTheme.onSurface
            Layout.fillWidth: true
        }
    }
}
