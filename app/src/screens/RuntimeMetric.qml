import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// One figure of the runtime panel: an icon, a caption and the value on one line.
Rectangle {
    id: metric
    property string iconName
    property string caption
    property string text

    width: 132
    implicitHeight: column.implicitHeight + 2 * 10
    radius: 12
    color: AppTheme.surface
    Accessible.role: Accessible.StaticText
    Accessible.name: caption + ": " + text

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 10
        spacing: 4
        RowLayout {
            spacing: 6
            Layout.fillWidth: true
            Icon {
                name: metric.iconName
                size: 16
                color: AppTheme.secondary
            }
            Label {
                text: metric.caption
                font.pixelSize: 12
                color: AppTheme.onSurfaceVariant
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        Label {
            text: metric.text
            font.pixelSize: 16
            font.weight: Font.Bold
            color: AppTheme.onSurface
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.fillWidth: true
        }
    }
}
