import QtQuick
import QtQuick.Controls.Material
import Quorix.App

// A menu on the theme's popup surface, as wide as its longest item (within
// the window), its items drawn by AppMenuItem. It opens and closes at once.
Menu {
    id: menu

    // The overlay is no child of the window's root, so the theme is given again.
    Material.theme: Material.Dark
    Material.accent: AppTheme.primary
    Material.foreground: AppTheme.onSurface
    topPadding: 6
    bottomPadding: 6
    enter: Transition {}
    exit: Transition {}

    // Where the keyboard focus was when the menu opened: a dialog opened
    // from one of its entries gives the focus back there.
    property Item focusBeforeOpening: null
    onAboutToShow: focusBeforeOpening = parent && parent.Window ? parent.Window.activeFocusItem : null

    // The widest item decides, not the style's fixed width.
    width: {
        let widest = 0
        for (let i = 0; i < count; ++i) {
            const item = itemAt(i)
            if (item) widest = Math.max(widest, item.implicitWidth)
        }
        const room = parent && parent.Window.window ? parent.Window.window.width - 16 : widest
        return Math.min(Math.max(widest, 160), room)
    }

    background: PopupSurface {
        implicitWidth: 160
    }
}
