import QtQuick
import QtQuick.Controls.Material
import Quorix.App

// A round icon button with its tooltip, which is also its accessible name.
ToolButton {
    id: button
    property string iconName
    property string toolTipText
    property color iconColor: AppTheme.onSurface

    implicitWidth: 44
    implicitHeight: 44
    Accessible.name: toolTipText
    ToolTip.visible: hovered && toolTipText !== ""
    ToolTip.text: toolTipText
    ToolTip.delay: 500
    hoverEnabled: true

    HoverHandler { cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }

    contentItem: Icon {
        name: button.iconName
        size: 24
        color: button.enabled ? button.iconColor : Qt.rgba(button.iconColor.r, button.iconColor.g, button.iconColor.b, 0.38)
    }
}
