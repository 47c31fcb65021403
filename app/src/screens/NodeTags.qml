import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// A device's nodes as small rounded tags, each country or node once.
Flow {
    id: tags
    property var nodeNames: []
    readonly property var labels: DevicesScreenModel.nodeTags(nodeNames)

    visible: labels.length > 0
    spacing: 6
    Layout.fillWidth: true

    Repeater {
        model: tags.labels
        Rectangle {
            required property string modelData
            implicitWidth: tagText.implicitWidth + 20
            implicitHeight: tagText.implicitHeight + 8
            radius: height / 2
            color: AppTheme.container
            Label {
                id: tagText
                anchors.centerIn: parent
                text: parent.modelData
                font.pixelSize: 12
                color: AppTheme.onSurface
            }
        }
    }
}
