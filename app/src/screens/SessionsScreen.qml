import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The account's signed-in mobile sessions: end one, all the others, or all
// including this one, each after a confirmation. Only a session signed in
// in the mobile mode has sessions to manage; any other says so and offers
// nothing. The list comes from the session controller, which reloads it
// after every change.
FullPage {
    id: screen
    property var home

    readonly property SessionController session: home ? home.session : null
    readonly property bool mobileMode: session ? session.supportsMobileSessions : false
    readonly property bool loading: session ? session.isLoadingSessions : false
    readonly property bool mutating: session ? session.isMutatingSessions : false
    readonly property var sessions: session ? session.mobileSessions : []
    readonly property string notice: SessionsScreenModel.listNotice(mobileMode, loading, sessions.length)
    // Answers that arrive after the page has gone change nothing on it.
    property var lifetime: ({ alive: true })
    // Whether the snack bar shows this page's message (not kept once it goes).
    property bool ownsMessage: false

    objectName: "sessions-screen"
    pageTitle: "Активные сессии"
    actions: [
        AppIconButton {
            objectName: "sessions-refresh"
            iconName: "refresh"
            toolTipText: "Обновить сессии"
            enabled: !screen.loading
            onClicked: screen.session.loadMobileSessionsAsync()
        }
    ]

    Component.onDestruction: {
        lifetime.alive = false
        if (ownsMessage && home && home.snackBar) home.snackBar.hide()
    }

    // The first load, once, after the page's first frame.
    Timer {
        interval: 0
        running: true
        onTriggered: if (screen.session) screen.session.loadMobileSessionsAsync()
    }

    function message(text) {
        if (!home || !home.snackBar) return
        home.snackBar.show(SessionsScreenModel.resultMessage(text, session ? session.sessionsError : undefined))
        ownsMessage = true
    }

    // Asks first; `confirmed` runs only after the confirm button.
    function confirm(action, deviceName, confirmed) {
        const texts = SessionsScreenModel.confirmation(action, deviceName || "")
        confirmDialog.texts = texts
        confirmDialog.pendingAction = confirmed
        confirmDialog.open()
        return texts
    }

    function revoke(id, deviceName) {
        const texts = SessionsScreenModel.confirmation("revoke", deviceName)
        confirm("revoke", deviceName, function() {
            const lifetime = screen.lifetime
            screen.session.revokeMobileSessionAsync(id).then(function(done) {
                if (lifetime.alive) screen.message(done ? texts.successMessage : undefined)
            })
        })
    }
    function logoutOthers() {
        const texts = SessionsScreenModel.confirmation("others")
        confirm("others", "", function() {
            const lifetime = screen.lifetime
            screen.session.logoutOtherSessionsAsync().then(function(done) {
                if (lifetime.alive) screen.message(done ? texts.successMessage : undefined)
            })
        })
    }
    function logoutAll() {
        // Success signs this computer out; the frame then shows the sign-in screen.
        confirm("all", "", function() { screen.session.logoutAllSessionsAsync() })
    }

    // One session: its icon, the device, the platform, and the end button
    // for every session but this one.
    component SessionCard: Rectangle {
        id: card
        required property var modelData
        readonly property bool current: modelData.isCurrent
        property bool mutating: false

        signal endRequested()

        objectName: "session-" + modelData.id
        Layout.fillWidth: true
        implicitHeight: Math.max(row.implicitHeight, 44) + 2 * 14
        radius: AppTheme.cardRadius
        color: AppTheme.surface
        border.width: 1
        border.color: AppTheme.cardOutline
        Accessible.role: Accessible.Grouping
        Accessible.name: modelData.deviceName

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            anchors.topMargin: 14
            anchors.bottomMargin: 14
            spacing: 14
            Icon {
                name: SessionsScreenModel.sessionIcon(card.current)
                color: card.current ? "#B9C6FF" : AppTheme.onSurfaceVariant
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label {
                    objectName: card.objectName + "-name"
                    text: card.modelData.deviceName
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: AppTheme.onSurface
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label {
                    objectName: card.objectName + "-subtitle"
                    text: SessionsScreenModel.sessionSubtitle(card.modelData.platform, card.current)
                    font.pixelSize: 13
                    color: AppTheme.onSurfaceVariant
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            AppIconButton {
                objectName: "end-session-" + card.modelData.id
                visible: SessionsScreenModel.canEnd(card.current)
                iconName: "logout"
                toolTipText: "Завершить сессию"
                enabled: !card.mutating
                onClicked: card.endRequested()
            }
        }
    }

    ResponsiveListView {
        objectName: "sessions-list"
        anchors.fill: parent

        ProgressBar {
            objectName: "sessions-progress"
            // Keeps its place while hidden, so the cards never jump under the pointer.
            opacity: screen.loading || screen.mutating ? 1 : 0
            indeterminate: opacity > 0
            Layout.fillWidth: true
        }
        NoticeCard {
            objectName: "sessions-error"
            visible: screen.session !== null && screen.session.sessionsError !== undefined
            text: visible ? screen.session.sessionsError : ""
            isError: true
        }
        NoticeCard {
            objectName: "sessions-notice"
            visible: screen.notice !== ""
            text: screen.notice
        }
        Repeater {
            model: screen.sessions
            SessionCard {
                mutating: screen.mutating
                onEndRequested: screen.revoke(modelData.id, modelData.deviceName)
            }
        }
        ColumnLayout {
            visible: screen.mobileMode
            spacing: 10
            Layout.fillWidth: true
            Layout.topMargin: 6
            AppButton {
                objectName: "logout-other-sessions"
                kind: "outlined"
                text: "Завершить остальные сессии"
                iconName: "phonelink_erase"
                enabled: !screen.mutating
                Layout.fillWidth: true
                onClicked: screen.logoutOthers()
            }
            AppButton {
                objectName: "logout-all-sessions"
                text: "Выйти на всех устройствах"
                iconName: "logout"
                enabled: !screen.mutating
                Layout.fillWidth: true
                onClicked: screen.logoutAll()
            }
        }
    }

    AppDialog {
        id: confirmDialog
        key: "session-confirm-dialog"
        property var texts: ({})
        // Runs only on the confirm button; any other way out (Cancel,
        // Escape, a press outside) sends nothing.
        property var pendingAction: null

        title: texts.title || ""
        onAccepted: {
            const action = pendingAction
            pendingAction = null
            if (action) action()
        }

        BodyText {
            objectName: "session-confirm-text"
            text: confirmDialog.texts.text || ""
            Layout.fillWidth: true
        }
        buttons: [
            AppButton {
                objectName: "cancel-session-action"
                kind: "text"
                text: "Отмена"
                onClicked: confirmDialog.reject()
            },
            AppButton {
                objectName: "confirm-session-action"
                text: confirmDialog.texts.confirmLabel || ""
                fillColor: confirmDialog.texts.destructive ? AppTheme.error : AppTheme.primary
                fillContentColor: confirmDialog.texts.destructive ? "#690005" : AppTheme.onPrimary
                onClicked: confirmDialog.accept()
            }
        ]
    }
}
