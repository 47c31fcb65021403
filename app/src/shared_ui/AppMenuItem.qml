import QtQuick
import QtQuick.Controls.Material
import Quorix.App

// One entry of an AppMenu: its whole text on one line, highlighted on hover
// and keyboard focus in the theme's colours; named by its text.
MenuItem {
    id: item

    leftPadding: 16
    rightPadding: 16
    implicitHeight: 44
    Accessible.name: text

    contentItem: Label {
        text: item.text
        font.pixelSize: 15
        color: item.enabled ? AppTheme.onSurface : AppTheme.onSurfaceVariant
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        implicitHeight: 44
        color: item.highlighted || item.hovered ? Qt.rgba(AppTheme.primary.r, AppTheme.primary.g, AppTheme.primary.b, 0.18)
                                                : "transparent"
    }
}
