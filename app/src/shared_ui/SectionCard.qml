import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The card every page is made of: an icon, a bold title, an optional
// trailing icon (a chevron for cards that open a screen) and the body below.
// With `tappable` set the whole card reacts to clicks, Enter and Space.
Rectangle {
    id: card
    property string title
    property string iconName
    // The leading icon drawn as its outline (the icon font has one, filled,
    // style): a ring of the icon's colour around the card's own.
    property bool iconOutlined: false
    property string trailingIconName
    property bool tappable: false
    default property alias body: bodyColumn.data

    signal tapped()

    Layout.fillWidth: true
    implicitHeight: inner.implicitHeight + 2 * 14
    radius: AppTheme.cardRadius
    color: hover.hovered && tappable ? Qt.lighter(AppTheme.surface, 1.18) : AppTheme.surface
    border.width: activeFocus ? 2 : 1
    border.color: activeFocus ? AppTheme.primary : AppTheme.cardOutline
    activeFocusOnTab: tappable
    Accessible.role: tappable ? Accessible.Button : Accessible.Grouping
    Accessible.name: title
    Accessible.onPressAction: if (tappable) tapped()

    Keys.onReturnPressed: if (tappable) tapped()
    Keys.onEnterPressed: if (tappable) tapped()
    Keys.onSpacePressed: if (tappable) tapped()

    HoverHandler {
        id: hover
        cursorShape: card.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
    TapHandler {
        enabled: card.tappable
        onTapped: card.tapped()
    }

    ColumnLayout {
        id: inner
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        RowLayout {
            // A card may be all body (onboarding's steps draw their own heading).
            visible: card.title !== "" || card.iconName !== "" || card.trailingIconName !== ""
            spacing: 12
            Layout.fillWidth: true
            Icon {
                readonly property color ink: "#B9C6FF"
                name: card.iconName
                visible: card.iconName !== ""
                color: card.iconOutlined ? card.color : ink
                style: card.iconOutlined ? Text.Outline : Text.Normal
                styleColor: ink
                Layout.alignment: Qt.AlignTop
            }
            Label {
                text: card.title
                font.pixelSize: 17
                font.weight: Font.Bold
                color: AppTheme.onSurface
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Icon {
                name: card.trailingIconName
                visible: card.trailingIconName !== ""
                color: AppTheme.onSurfaceVariant
            }
        }

        ColumnLayout {
            id: bodyColumn
            spacing: 10
            Layout.fillWidth: true
            visible: children.length > 0
        }
    }
}
