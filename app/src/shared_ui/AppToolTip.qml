import QtQuick
import QtQuick.Controls.Material
import Quorix.App

// A tooltip on the theme's popup surface, placed below its control and kept
// inside the window, one line as wide as its text.
ToolTip {
    id: tip
    delay: 500
    topPadding: 6
    bottomPadding: 6
    leftPadding: 10
    rightPadding: 10
    y: parent ? parent.height + 4 : 0
    Material.theme: Material.Dark

    contentItem: Label {
        text: tip.text
        font.pixelSize: 13
        color: AppTheme.onSurface
    }
    background: PopupSurface {
        radius: 8
        elevation: 4
    }
}
