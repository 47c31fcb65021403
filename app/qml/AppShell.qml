import QtQuick
import QtQuick.Controls.Material
import Quorix.App

// The application's shell under the root (Main.qml): picks the top-level
// screen from the session on every change — loading, sign-in, onboarding
// or home — sets the style for all of them and holds the window's one
// snack bar.
FocusScope {
    id: root
    objectName: "app-shell"
    // Keys reach the shown screen through the root's loader and this scope.
    focus: true

    // The application's root object: its controllers are what the screens read.
    property QuorixApp app
    readonly property SessionController session: app ? app.session : null

    // First match wins. The home screen's identity carries the initial
    // destination, so a new one (after onboarding) makes a fresh home.
    readonly property string screenKey: {
        if (!session || !session.isInitialized) return "loading"
        if (session.user === undefined) return "login"
        if (session.needsOnboarding) return "onboarding"
        return "home-" + app.initialHomeIndex
    }

    Material.theme: Material.Dark
    Material.primary: AppTheme.primary
    Material.accent: AppTheme.primary
    Material.background: AppTheme.background
    Material.foreground: AppTheme.onSurface

    // Later, not inside the change: the screen that caused it (onboarding's
    // completion) is still running its handler.
    onScreenKeyChanged: Qt.callLater(root.showCurrentScreen)
    Component.onCompleted: showCurrentScreen()

    function showCurrentScreen() {
        if (screen.shownKey !== screenKey) screen.show(screenKey)
    }

    Loader {
        id: screen
        objectName: "top-level-screen"
        anchors.fill: parent
        focus: true

        property string shownKey

        // Each screen is loaded by its file when first shown, so its types
        // (and those of everything it contains) are compiled then, not with
        // the shell: signed in, the sign-in screen's never are.
        function show(key) {
            shownKey = key
            // Setting the same source again would keep the old screen.
            sourceComponent = null
            source = ""
            if (key === "loading") {
                sourceComponent = loadingScreen
            } else if (key === "login") {
                setSource("src/screens/LoginScreen.qml",
                          { session: root.session, navigation: root.app.externalNavigation })
            } else if (key === "onboarding") {
                setSource("src/screens/OnboardingScreen.qml", { session: root.session })
            } else {
                setSource("src/screens/HomeScreen.qml", {
                    objectName: "home-" + root.app.initialHomeIndex,
                    app: root.app,
                    initialIndex: root.app.initialHomeIndex,
                    snackBar: snack
                })
            }
        }

        Connections {
            target: screen.shownKey === "onboarding" ? screen.item : null
            ignoreUnknownSignals: true
            function onCompleted(destination) {
                root.app.initialHomeIndex = destination
                root.session.completeOnboarding()
            }
        }
    }

    Component {
        id: loadingScreen
        Item {
            objectName: "loading-screen"
            // The same mark as the root's before the shell, so the change
            // of hands does not show.
            ProgressRing {
                objectName: "loading-indicator"
                anchors.centerIn: parent
                size: AppTheme.loadingMarkSize
                strokeWidth: AppTheme.loadingMarkStroke
            }
        }
    }

    SnackBar { id: snack }
}
