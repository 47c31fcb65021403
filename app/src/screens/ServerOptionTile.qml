import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// One choice of the server selection screen: an optional round icon, a
// title and subtitle, an optional ping in its quality colour, and the mark
// of the current choice. Taps count only while choosing is possible.
Rectangle {
    id: tile
    property string title
    property string subtitle
    property string leadingIconName
    property bool selected: false
    property bool blocked: false
    // The node's latency in milliseconds, or undefined; shown when showsPing.
    property bool showsPing: false
    property var latency
    readonly property string pingText: ServerSelectionScreenModel.pingLabel(latency)
    readonly property color pingColor: ServerSelectionScreenModel.pingColor(latency)
    property string accessibleName: title

    signal chosen()

    function choose() { if (!blocked) chosen() }

    Layout.fillWidth: true
    implicitHeight: Math.max(64, row.implicitHeight + 2 * 12)
    radius: AppTheme.controlRadius
    color: hover.hovered && !blocked ? Qt.lighter(AppTheme.surface, 1.18) : AppTheme.surface
    border.width: activeFocus ? 2 : 1
    border.color: activeFocus ? AppTheme.primary : (selected ? Qt.rgba(AppTheme.primary.r, AppTheme.primary.g, AppTheme.primary.b, 0.7) : AppTheme.cardOutline)
    opacity: blocked ? 0.6 : 1
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    // The subtitle tells apart two nodes of one country.
    Accessible.description: [subtitle, blocked ? "Недоступно" : ""].filter(text => text !== "").join(". ")
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: choose()
    Keys.onReturnPressed: choose()
    Keys.onEnterPressed: choose()
    Keys.onSpacePressed: choose()

    HoverHandler {
        id: hover
        cursorShape: tile.blocked ? Qt.ArrowCursor : Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: tile.choose()
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 12

        Rectangle {
            visible: tile.leadingIconName !== ""
            implicitWidth: 40
            implicitHeight: 40
            radius: 20
            color: Qt.rgba(AppTheme.primary.r, AppTheme.primary.g, AppTheme.primary.b, 0.2)
            Icon {
                anchors.centerIn: parent
                name: tile.leadingIconName
                size: 22
                color: "#B9C6FF"
            }
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                text: tile.title
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: AppTheme.onSurface
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                text: tile.subtitle
                visible: text !== ""
                font.pixelSize: 13
                color: AppTheme.onSurfaceVariant
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
        }
        Label {
            visible: tile.showsPing
            text: tile.pingText
            color: tile.pingColor
            font.pixelSize: 15
            font.weight: Font.ExtraBold
        }
        Icon {
            name: tile.selected ? "check_circle" : "radio_button_unchecked"
            size: 24
            color: tile.selected ? AppTheme.primary : AppTheme.outline
        }
    }
}
