import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The account's access profiles, grouped by the device they belong to,
// with how many are ready. They are used by an external VPN client; the
// notice at the end points to the devices screen for that.
FullPage {
    id: screen
    property var home
    property SessionController session
    readonly property bool loading: session ? session.isLoadingProfiles : false
    readonly property var profiles: session ? session.profiles : []
    readonly property bool hasError: session ? session.profilesError !== undefined : false
    readonly property var groups: session ? ProfilesScreenModel.groupProfiles(profiles, session.devices) : []

    function isShown() { return screen.StackView.status === StackView.Active }
    function reload() { if (session && !session.isLoadingProfiles) session.reloadProfilesAsync() }
    // Signed out (a refused authorisation during a reload): leave, so the
    // frame shows the sign-in screen.
    function checkSignedIn() {
        if (session && session.user === undefined) Qt.callLater(function() {
            if (screen.isShown() && screen.home) screen.home.closePage()
        })
    }

    objectName: "profiles-screen"
    pageTitle: "Профили доступа"
    Component.onCompleted: checkSignedIn()

    Connections {
        target: screen.session
        function onChanged() { screen.checkSignedIn() }
    }

    actions: [
        AppIconButton {
            objectName: "profiles-refresh"
            iconName: "refresh"
            toolTipText: "Обновить профили"
            enabled: !screen.loading
            onClicked: screen.reload()
        }
    ]

    ResponsiveListView {
        objectName: "profiles-list"
        anchors.fill: parent
        alwaysScrollable: true
        // Pulling the list down past its top reloads it.
        boundsBehavior: Flickable.DragOverBounds
        onDragEnded: if (contentY < -72) screen.reload()

        ProgressBar {
            objectName: "profiles-progress"
            visible: screen.loading
            indeterminate: true
            Layout.fillWidth: true
        }
        ProfilesMessageCard {
            objectName: "profiles-error"
            visible: screen.hasError
            messageIconName: "error_outline"
            iconColor: AppTheme.error
            message: visible ? screen.session.profilesError : ""
            messageColor: AppTheme.error
            actionText: "Повторить"
            actionName: "profiles-retry"
            actionEnabled: !screen.loading
            onActionTriggered: screen.reload()
        }
        ProfilesMessageCard {
            objectName: "profiles-empty"
            visible: screen.profiles.length === 0 && !screen.loading && !screen.hasError
            messageIconName: "hub"
            message: "Профили доступа пока не найдены."
            actionText: "Обновить"
            actionName: "profiles-empty-refresh"
            actionEnabled: !screen.loading
            onActionTriggered: screen.reload()
        }
        Rectangle {
            objectName: "profiles-readiness"
            visible: screen.profiles.length > 0
            Layout.fillWidth: true
            implicitHeight: summaryRow.implicitHeight + 2 * 14
            radius: AppTheme.cardRadius
            color: AppTheme.surface
            border.width: 1
            border.color: AppTheme.cardOutline
            Accessible.role: Accessible.StaticText
            Accessible.name: summaryText.text
            RowLayout {
                id: summaryRow
                anchors.fill: parent
                anchors.margins: 14
                spacing: 12
                Icon {
                    name: "hub"
                    color: "#B9C6FF"
                }
                BodyText {
                    id: summaryText
                    objectName: "profiles-readiness-text"
                    text: ProfilesScreenModel.readinessSummary(screen.profiles)
                    color: AppTheme.onSurface
                    font.pixelSize: 15
                    Layout.fillWidth: true
                }
            }
        }
        Repeater {
            model: screen.profiles.length > 0 ? screen.groups : []
            ProfileGroupCard {
                required property var modelData
                group: modelData
            }
        }
        SectionCard {
            objectName: "external-client-notice"
            visible: screen.profiles.length > 0
            RowLayout {
                spacing: 12
                Layout.fillWidth: true
                Icon {
                    name: "open_in_new"
                    color: "#B9C6FF"
                    Layout.alignment: Qt.AlignTop
                }
                BodyText {
                    objectName: "external-client-notice-text"
                    text: "Подключение выполняется во внешнем VPN-клиенте. Откройте раздел «Мои устройства», чтобы безопасно импортировать готовую конфигурацию в Karing или показать QR-код."
                    Layout.fillWidth: true
                }
            }
        }
    }
}
