import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// A dialog of the devices screen: modal to the window and centred in it,
// closed by Escape or a click outside (unless `dismissible` is off), with a
// title, its content as children and its buttons at the bottom right.
// Made for one showing: it destroys itself once closed.
Dialog {
    id: dialog
    property bool dismissible: true
    property int maximumWidth: 460
    default property alias content: body.data
    property alias buttons: buttonRow.data

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 32 : maximumWidth, maximumWidth)
    modal: true
    focus: true
    closePolicy: dismissible ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside) : Popup.NoAutoClose
    padding: 24
    topPadding: 8
    bottomPadding: 20

    Material.theme: Material.Dark
    Material.accent: AppTheme.primary
    Material.background: AppTheme.highestContainer

    // The dialog's key names its frame, the item tests and tools can find.
    // The page behind darkens rather than washes out.
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.55) }

    background: Rectangle {
        objectName: dialog.objectName
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.title
        radius: 24
        color: AppTheme.highestContainer
        border.width: 1
        border.color: AppTheme.cardOutline
    }

    header: Label {
        visible: dialog.title !== ""
        text: dialog.title
        topPadding: 22
        leftPadding: 24
        rightPadding: 24
        bottomPadding: 8
        font.pixelSize: 21
        font.weight: Font.DemiBold
        color: AppTheme.onSurface
        wrapMode: Text.Wrap
    }

    contentItem: ColumnLayout {
        id: body
        spacing: 14
    }

    footer: Item {
        implicitHeight: buttonRow.children.length > 0 ? buttonRow.implicitHeight + 20 : 0
        RowLayout {
            id: buttonRow
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.top: parent.top
            // The first button (the dialog's answer) stands at the right.
            layoutDirection: Qt.RightToLeft
            spacing: 8
        }
    }

    // Shown and gone at once: while the style's fades run the dialog stays
    // modal, and a window that draws no frames (minimised, offscreen)
    // would leave it so.
    enter: Transition {}
    exit: Transition {}

    onClosed: destroy()
}
