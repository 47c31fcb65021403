import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The product's button in its four kinds: "filled" (the main action of a
// form or card), "tonal", "outlined" and "text". An icon by name; while busy
// the icon gives way to a small progress indicator.
Button {
    id: button
    property string kind: "filled"
    property string iconName
    property bool busy: false
    property int busySize: 18
    // A filled button's colours; a destructive confirmation fills with the error colour.
    property color fillColor: AppTheme.primary
    property color fillContentColor: AppTheme.onPrimary

    readonly property bool filled: kind === "filled"
    readonly property color foreground: !enabled ? Qt.rgba(AppTheme.onSurface.r, AppTheme.onSurface.g, AppTheme.onSurface.b, 0.38)
                                      : filled ? button.fillContentColor
                                      : kind === "tonal" ? AppTheme.onSurface
                                      : "#B9C6FF"

    implicitHeight: filled ? AppTheme.filledButtonHeight : (kind === "text" ? 40 : AppTheme.outlinedButtonHeight)
    implicitWidth: Math.max(implicitHeight, content.implicitWidth + 2 * 20)
    padding: 0
    // The style's default insets would shrink the visible button below its height.
    topInset: 0
    bottomInset: 0
    leftInset: 0
    rightInset: 0
    font.bold: filled
    font.pixelSize: 15
    font.capitalization: Font.MixedCase
    Accessible.name: text
    // Qt 6.4 does not tell screen readers that a Qt Quick control is
    // disabled or busy: the description says it.
    Accessible.description: !enabled ? "Недоступно" : busy ? "Выполняется…" : ""
    hoverEnabled: true
    // Enter acts as Space does, as on desktop buttons.
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    HoverHandler { cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }

    background: Rectangle {
        radius: AppTheme.controlRadius
        color: {
            if (button.kind === "filled") {
                return button.enabled ? (button.down ? Qt.darker(button.fillColor, 1.15) : button.hovered ? Qt.lighter(button.fillColor, 1.1) : button.fillColor)
                                      : Qt.rgba(AppTheme.onSurface.r, AppTheme.onSurface.g, AppTheme.onSurface.b, 0.12)
            }
            if (button.kind === "tonal")
                return button.enabled ? (button.hovered ? Qt.lighter(AppTheme.container, 1.2) : AppTheme.container)
                                      : Qt.rgba(AppTheme.onSurface.r, AppTheme.onSurface.g, AppTheme.onSurface.b, 0.12)
            return button.hovered || button.down ? Qt.rgba(AppTheme.primary.r, AppTheme.primary.g, AppTheme.primary.b, 0.12) : "transparent"
        }
        border.width: button.visualFocus ? 2 : (button.kind === "outlined" ? 1 : 0)
        // A ring of the fill's own colour would not show: a filled button
        // takes the text colour for its focus.
        border.color: !button.visualFocus ? AppTheme.outline : button.filled ? AppTheme.onSurface : AppTheme.primary
    }

    contentItem: Item {
        implicitWidth: content.implicitWidth
        implicitHeight: content.implicitHeight
        RowLayout {
            id: content
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            spacing: 8
            Item {
                visible: button.iconName !== "" || button.busy
                implicitWidth: 20
                implicitHeight: 20
                Icon {
                    anchors.centerIn: parent
                    visible: !button.busy
                    name: button.iconName
                    size: 20
                    color: button.foreground
                }
                BusyIndicator {
                    objectName: button.objectName !== "" ? button.objectName + "-progress" : ""
                    anchors.centerIn: parent
                    visible: button.busy
                    running: button.busy
                    width: button.busySize + 8
                    height: button.busySize + 8
                    padding: 4
                    Material.accent: button.foreground
                }
            }
            Label {
                text: button.text
                font: button.font
                color: button.foreground
                elide: Text.ElideRight
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
