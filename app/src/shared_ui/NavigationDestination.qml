import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// One destination of the navigation rail or the bottom bar: the icon in its
// pill (filled with the primary colour at 20 % when selected) and the label.
AbstractButton {
    id: destination
    property string iconName
    property bool selected: false

    implicitWidth: 80
    implicitHeight: 64
    checkable: false
    hoverEnabled: true
    activeFocusOnTab: true
    Accessible.role: Accessible.PageTab
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: selected
    // Enter acts as Space does, as on desktop buttons.
    Keys.onReturnPressed: destination.clicked()
    Keys.onEnterPressed: destination.clicked()
    HoverHandler { cursorShape: Qt.PointingHandCursor }

    contentItem: ColumnLayout {
        spacing: 4
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 56
            implicitHeight: 32
            radius: 16
            color: destination.selected ? AppTheme.navigationIndicator
                 : destination.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent"
            border.width: destination.visualFocus ? 2 : 0
            border.color: AppTheme.primary
            Icon {
                anchors.centerIn: parent
                name: destination.iconName
                color: destination.selected ? "#DCE1FF" : AppTheme.onSurfaceVariant
            }
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: destination.width
            text: destination.text
            font.pixelSize: 12
            font.weight: destination.selected ? Font.Bold : Font.Normal
            color: destination.selected ? AppTheme.onSurface : AppTheme.onSurfaceVariant
            elide: Text.ElideRight
        }
    }
    background: Item {}
}
