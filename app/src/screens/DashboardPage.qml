import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The first destination: connecting this computer, and the state of the
// service, the server choice, the profiles and the tariffs in brief. Pulling
// the page down reloads the account.
ResponsiveListView {
    id: page
    objectName: "home-dashboard"
    property var home
    readonly property SessionController session: home ? home.session : null
    readonly property EmbeddedVpnController vpn: home ? home.app.embeddedVpn : null
    // How far the page must be pulled past its top to reload.
    readonly property int pullDistance: 72

    // Set while a reload the pull started runs; its ring shows meanwhile.
    property bool pullReloading: false

    bottomInset: 16
    alwaysScrollable: true
    boundsBehavior: Flickable.DragOverBounds
    onDragEnded: {
        if (contentY < -pullDistance && session && !session.isBusy) {
            pullReloading = true
            session.reloadAsync().then(function() { if (page) page.pullReloading = false })
        }
    }

    // The pull gesture's mark above the first card.
    Icon {
        objectName: "dashboard-pull-indicator"
        parent: page.contentItem
        x: (page.width - width) / 2
        y: -height - 12
        name: "refresh"
        size: 28
        color: AppTheme.primary
        opacity: Math.min(1, Math.max(0, -page.contentY / page.pullDistance))
        rotation: Math.max(0, -page.contentY) * 4
        visible: page.contentY < 0 && !page.pullReloading
    }
    // The reload the pull started, until it is answered.
    ProgressRing {
        objectName: "dashboard-pull-progress"
        parent: page
        z: 1
        x: (page.width - width) / 2
        y: 12
        size: 28
        strokeWidth: 2.5
        visible: page.pullReloading
    }

    ProgressBar {
        objectName: "dashboard-progress"
        visible: page.session && page.session.isBusy
        indeterminate: true
        Layout.fillWidth: true
    }
    BodyText {
        objectName: "dashboard-error"
        alert: true
        visible: page.session && page.session.errorMessage !== undefined
        text: visible ? page.session.errorMessage : ""
        color: AppTheme.error
        Layout.fillWidth: true
    }
    EmbeddedVpnCard {
        session: page.session
        vpn: page.vpn
        preferences: page.home ? page.home.app.vpnPreferences : null
    }
    SectionCard {
        id: serviceCard
        readonly property var status: page.session ? page.session.serviceStatus : undefined
        readonly property string statusIcon: DashboardPageModel.serviceStatusIcon(status)
        objectName: "service-status-card"
        title: "Состояние сервиса"
        iconName: "dns"
        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            Icon {
                visible: serviceCard.statusIcon !== ""
                name: serviceCard.statusIcon
                size: 20
                color: serviceCard.statusIcon === "check_circle" ? AppTheme.secondary : "#FFC107"
                Layout.alignment: Qt.AlignTop
            }
            BodyText {
                objectName: "service-status-text"
                text: DashboardPageModel.serviceStatusText(serviceCard.status)
                color: AppTheme.onSurface
                Layout.fillWidth: true
            }
        }
    }
    ServerSelectionCard {
        session: page.session
        vpn: page.vpn
        onOpenRequested: page.home.openServerSelection()
    }
    ProfilesCard {
        session: page.session
        home: page.home
    }
    TariffsCard {
        tariffs: page.session ? page.session.tariffs : []
        onOpenRequested: page.home.openViziduPayments()
    }
}
