import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The server choice in brief: the mode, the node in use (or the chosen one),
// its latency and when the list was last fetched; refreshes the list and
// opens the server selection screen.
SectionCard {
    id: card
    property SessionController session
    property EmbeddedVpnController vpn

    signal openRequested()

    readonly property var node: vpn ? (vpn.actualNode !== undefined ? vpn.actualNode : vpn.selectedNode) : undefined
    readonly property string modeLine: vpn ? DashboardPageModel.selectionModeLabel(vpn.selectionMode) : ""
    readonly property string nodeLine: vpn ? DashboardPageModel.serverNodeLine(node, vpn.nodes.length) : ""

    function refreshServers() {
        const session = card.session
        const vpn = card.vpn
        session.refreshServersAsync().then(function(refreshed) {
            if (!refreshed) return
            vpn.synchronizeDeviceState(session.currentVpnDevice).then(function() {
                if (vpn.stateName === "connected") vpn.refreshPings()
            })
        })
    }

    objectName: "server-selection-card"
    title: "Выбор сервера"
    iconName: "public"
    trailingIconName: "chevron_right"
    tappable: true
    Accessible.name: "Выбор сервера, " + modeLine + ", " + nodeLine
    onTapped: openRequested()

    RowLayout {
        spacing: 12
        Layout.fillWidth: true
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                objectName: "server-selection-mode"
                text: card.modeLine
                font.pixelSize: 16
                font.weight: Font.ExtraBold
                color: AppTheme.onSurface
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                objectName: "server-selection-node"
                text: card.nodeLine
                font.pixelSize: 14
                color: AppTheme.onSurfaceVariant
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        Label {
            objectName: "server-selection-latency"
            readonly property var latency: card.node !== undefined ? card.vpn.latencyForKey(card.node.selectionKey) : undefined
            text: ServerSelectionScreenModel.pingLabel(latency)
            color: ServerSelectionScreenModel.pingColor(latency)
            font.pixelSize: 15
            font.weight: Font.ExtraBold
            Layout.alignment: Qt.AlignVCenter
        }
    }
    BodyText {
        objectName: "servers-last-updated"
        text: card.session ? DashboardPageModel.serversLastUpdated(card.session.currentVpnDeviceUpdatedAt, card.session.currentVpnDeviceRevision) : ""
        font.pixelSize: 13
        Layout.fillWidth: true
    }
    BodyText {
        objectName: "servers-refresh-result"
        visible: card.session && card.session.serversRefreshMessage !== undefined
        text: visible ? card.session.serversRefreshMessage : ""
        font.pixelSize: 12
        Layout.fillWidth: true
    }
    AppButton {
        objectName: "servers-refresh"
        kind: "outlined"
        text: "Обновить серверы"
        iconName: "sync"
        busy: card.session && card.session.isLoadingCurrentVpnDevice
        busySize: 16
        enabled: card.session && !card.session.isLoadingCurrentVpnDevice
        onClicked: card.refreshServers()
    }
}
