import QtQuick
import QtQuick.Controls.Material
import Quorix.App

// A round icon button with its tooltip, which is also its accessible name.
// While `busy`, a 20-pixel progress ring stands in place of the icon; the
// button keeps its place, name and key (callers disable it meanwhile).
ToolButton {
    id: button
    property string iconName
    property string toolTipText
    property color iconColor: AppTheme.onSurface
    property bool busy: false
    // Set while what the button opened (a menu) stands over its tooltip.
    property bool toolTipSuppressed: false

    implicitWidth: 44
    implicitHeight: 44
    Accessible.name: toolTipText
    // Qt 6.4 does not tell screen readers that a Qt Quick control is
    // disabled or busy: the description says it.
    Accessible.description: !enabled ? "Недоступно" : busy ? "Выполняется…" : ""
    hoverEnabled: true

    // Enter acts as Space does, as on desktop buttons.
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    // The keyboard focus, in the theme's primary colour.
    Rectangle {
        anchors.centerIn: parent
        width: 40
        height: 40
        radius: 20
        color: "transparent"
        border.width: 2
        border.color: AppTheme.primary
        visible: button.visualFocus
    }

    AppToolTip {
        text: button.toolTipText
        visible: button.hovered && button.toolTipText !== "" && !button.toolTipSuppressed
    }

    HoverHandler { cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }

    contentItem: Item {
        implicitWidth: 24
        implicitHeight: 24
        Icon {
            anchors.centerIn: parent
            visible: !button.busy
            name: button.iconName
            size: 24
            color: button.enabled ? button.iconColor : Qt.rgba(button.iconColor.r, button.iconColor.g, button.iconColor.b, 0.38)
        }
        ProgressRing {
            objectName: button.objectName !== "" ? button.objectName + "-progress" : ""
            anchors.centerIn: parent
            visible: button.busy
            size: 20
            strokeWidth: 2.5
            color: AppTheme.primary
        }
    }
}
