import QtQuick
import QtQuick.Controls.Material
import Quorix.App

// A drop-down in the theme: a filled field with the primary outline when it
// has focus or is open, and its list on the popup surface, at least as wide
// as the field and as wide as its longest entry (within the window). An
// entry is one line with ellipsis; `placeholder` shows while nothing is
// chosen. Entry keys are `entryKeyPrefix` + the entry's value.
ComboBox {
    id: combo
    property string placeholder
    property string entryKeyPrefix
    property bool outlined: false

    implicitHeight: 52
    topInset: 0
    bottomInset: 0
    font.pixelSize: 16
    displayText: currentIndex >= 0 ? currentText : placeholder
    Material.background: AppTheme.container
    Material.foreground: AppTheme.onSurface

    HoverHandler { cursorShape: Qt.PointingHandCursor }

    background: Rectangle {
        radius: AppTheme.controlRadius
        color: AppTheme.container
        readonly property bool marked: combo.activeFocus || combo.popup.visible
        border.width: marked ? 1.5 : (combo.outlined ? 1 : 0)
        border.color: marked ? AppTheme.primary : AppTheme.cardOutline
    }

    contentItem: Label {
        leftPadding: 14
        rightPadding: combo.indicator ? combo.indicator.width : 0
        text: combo.displayText
        font: combo.font
        elide: Text.ElideRight
        maximumLineCount: 1
        color: combo.currentIndex >= 0 ? AppTheme.onSurface : AppTheme.onSurfaceVariant
        verticalAlignment: Text.AlignVCenter
    }

    delegate: ItemDelegate {
        id: entry
        required property var modelData
        required property int index
        objectName: combo.entryKeyPrefix !== "" ? combo.entryKeyPrefix + entry.modelData[combo.valueRole] : ""
        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: 44
        highlighted: combo.highlightedIndex === entry.index
        Accessible.name: entryText.text
        contentItem: Label {
            id: entryText
            text: entry.modelData[combo.textRole]
            font: combo.font
            elide: Text.ElideRight
            maximumLineCount: 1
            color: AppTheme.onSurface
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            color: entry.highlighted || entry.hovered
                   ? Qt.rgba(AppTheme.primary.r, AppTheme.primary.g, AppTheme.primary.b, 0.18)
                   : (combo.currentIndex === entry.index ? Qt.rgba(AppTheme.primary.r, AppTheme.primary.g, AppTheme.primary.b, 0.10)
                                                         : "transparent")
        }
    }

    // The longest entry's width, measured in the field's font.
    FontMetrics { id: entryMetrics; font: combo.font }
    readonly property real longestEntryWidth: {
        let widest = 0
        const entries = model || []
        for (let i = 0; i < entries.length; ++i) widest = Math.max(widest, entryMetrics.advanceWidth(entries[i][textRole]))
        return Math.ceil(widest) + 2 * 16
    }

    popup: Popup {
        id: listPopup
        // The list's entries exist only while the popup is in the window.
        // Entries left in a closed popup, outside any window, crash Qt 6.4
        // when they are destroyed while a screen reader is on (the
        // accessibility bridge is told that they hide).
        property bool entriesShown: false
        onAboutToShow: entriesShown = true
        onAboutToHide: entriesShown = false
        y: combo.height + 4
        width: {
            const room = combo.Window.window ? combo.Window.window.width - 16 : combo.width
            return Math.min(Math.max(combo.width, combo.longestEntryWidth), room)
        }
        implicitHeight: Math.min(contentItem.implicitHeight + topPadding + bottomPadding, 320)
        topPadding: 6
        bottomPadding: 6
        leftPadding: 0
        rightPadding: 0
        Material.theme: Material.Dark
        Material.accent: AppTheme.primary
        Material.foreground: AppTheme.onSurface
        enter: Transition {}
        exit: Transition {}

        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: listPopup.entriesShown ? combo.delegateModel : null
            currentIndex: combo.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds
            ScrollIndicator.vertical: ScrollIndicator {}
        }
        background: PopupSurface {}
    }
}
