import QtQuick
import Quorix.App

// Root of the application. The first frame shows the background and the
// loading mark alone, drawn with Qt Quick: the style, the screens and the
// snack bar (AppShell.qml) are loaded once the root has started, after
// that frame.
Rectangle {
    id: root
    objectName: "quorix-root"

    // The application's root object: its controllers are what the screens read.
    property QuorixApp app

    color: AppTheme.background
    Behavior on color { ColorAnimation { duration: AppTheme.themeAnimationMs } }

    ProgressRing {
        objectName: "startup-indicator"
        anchors.centerIn: parent
        size: AppTheme.loadingMarkSize
        strokeWidth: AppTheme.loadingMarkStroke
        visible: shell.status !== Loader.Ready
    }

    Loader {
        id: shell
        anchors.fill: parent
        focus: true

        readonly property bool wanted: root.app !== null && root.app.started
        onWantedChanged: load()
        Component.onCompleted: load()

        function load() {
            if (wanted && source.toString() === "") setSource("AppShell.qml", { app: root.app })
        }
    }
}
