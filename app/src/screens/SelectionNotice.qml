import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// A rounded box with one text: neutral, or in a soft error colour.
Rectangle {
    id: notice
    property string text
    property bool error: false

    Layout.fillWidth: true
    implicitHeight: label.implicitHeight + 2 * 12
    radius: AppTheme.controlRadius
    color: error ? Qt.rgba(AppTheme.error.r, AppTheme.error.g, AppTheme.error.b, 0.14) : AppTheme.container

    BodyText {
        id: label
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 12
        text: notice.text
        alert: notice.error
        color: notice.error ? AppTheme.error : AppTheme.onSurfaceVariant
    }
}
