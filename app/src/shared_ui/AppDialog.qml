import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// A dialog modal to the window, centred over it: the title (wrapped, never
// elided), the body, and the buttons given as `buttons` at the bottom right.
// Escape and a press outside close it as a refusal.
Dialog {
    id: dialog
    // The key of the dialog's content, which is what tests and screen readers reach.
    property string key
    default property alias body: bodyColumn.data
    property alias buttons: buttonRow.data

    parent: Overlay.overlay
    // The overlay is no child of the window's root, so the theme is given again.
    Material.theme: Material.Dark
    Material.primary: AppTheme.primary
    Material.accent: AppTheme.primary
    Material.foreground: AppTheme.onSurface
    // The page behind darkens rather than greys out.
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.55) }
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(460, (parent ? parent.width : 460) - 32)
    padding: 24
    // Gone at once when closed, as desktop dialogs are: the window takes
    // input again right away.
    exit: Transition {}
    topPadding: 8
    bottomPadding: 8

    // The keyboard focus goes back where it was when the dialog opened
    // (usually the control that opened it), with its focus ring if it had one.
    property Item focusBeforeOpening: null
    property bool focusBeforeWasVisible: false
    onAboutToShow: {
        let before = parent ? parent.Window.activeFocusItem : null
        // Opened from a menu's entry: back to where the menu was opened from.
        if (before !== null && before.menu && before.menu.focusBeforeOpening !== undefined)
            before = before.menu.focusBeforeOpening
        focusBeforeOpening = before
        focusBeforeWasVisible = focusBeforeOpening !== null && focusBeforeOpening.visualFocus === true
    }
    onClosed: {
        const before = focusBeforeOpening
        focusBeforeOpening = null
        if (before !== null && before.visible && before.enabled)
            before.forceActiveFocus(focusBeforeWasVisible ? Qt.TabFocusReason : Qt.PopupFocusReason)
    }

    background: Rectangle {
        radius: AppTheme.cardRadius
        color: AppTheme.highestContainer
        border.width: 1
        border.color: AppTheme.cardOutline
    }

    header: Label {
        objectName: dialog.key !== "" ? dialog.key + "-title" : ""
        text: dialog.title
        visible: text !== ""
        wrapMode: Text.Wrap
        font.pixelSize: 20
        font.weight: Font.DemiBold
        color: AppTheme.onSurface
        leftPadding: 24
        rightPadding: 24
        topPadding: 22
        bottomPadding: 8
    }

    contentItem: ColumnLayout {
        id: bodyColumn
        objectName: dialog.key
        spacing: 12
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.title
    }

    footer: Item {
        implicitHeight: buttonRow.implicitHeight + 16 + 20
        RowLayout {
            id: buttonRow
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.left: parent.left
            anchors.leftMargin: 24
            anchors.top: parent.top
            anchors.topMargin: 16
            spacing: 8
            // Pushes the buttons to the right end.
            Item { Layout.fillWidth: true }
        }
    }
}
