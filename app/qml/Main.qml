import QtQuick
import QtQuick.Controls.Material
import Quorix.App

// Root of the application: for now the loading view in the theme colours.
Rectangle {
    id: root
    objectName: "quorix-root"

    // The application's root object: its controllers are what the screens read.
    property QuorixApp app
    color: AppTheme.background

    Material.theme: Material.Dark
    Material.primary: AppTheme.primary
    Material.accent: AppTheme.primary
    Material.background: AppTheme.background

    BusyIndicator {
        objectName: "loading-indicator"
        anchors.centerIn: parent
        running: true
    }
}
