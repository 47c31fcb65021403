import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// Automatic choice or one fixed node, the nodes by measured latency, and a
// new measurement. Closes itself once a choice took effect.
FullPage {
    id: screen
    property var home
    property EmbeddedVpnController vpn
    readonly property bool measuring: vpn ? vpn.isMeasuringPings : false
    readonly property bool blocked: vpn ? ServerSelectionScreenModel.choosingBlocked(vpn.stateName, measuring) : true

    // After a choice answered: close, unless the user already went back.
    function closeAfter(took) {
        if (took && screen.StackView.status === StackView.Active) screen.backRequested()
    }
    function chooseAutomatic() {
        if (!blocked) vpn.chooseAutomaticServer().then(function(took) { screen.closeAfter(took) })
    }
    function chooseNode(selectionKey) {
        if (!blocked) vpn.chooseManualServer(selectionKey).then(function(took) { screen.closeAfter(took) })
    }

    objectName: "server-selection-screen"
    pageTitle: "Выбор сервера"
    actions: [
        AppIconButton {
            objectName: "server-refresh-ping"
            iconName: "refresh"
            toolTipText: "Обновить ping"
            busy: screen.measuring
            enabled: screen.vpn && ServerSelectionScreenModel.canRefreshPings(screen.vpn.stateName, screen.measuring)
            onClicked: screen.vpn.refreshPings()
        }
    ]

    ResponsiveListView {
        objectName: "server-selection-list"
        anchors.fill: parent

        ServerOptionTile {
            objectName: "server-auto-option"
            leadingIconName: "auto_mode"
            title: "Автоматически"
            subtitle: screen.vpn ? ServerSelectionScreenModel.automaticSubtitle(screen.vpn.actualNode) : ""
            selected: screen.vpn && screen.vpn.selectionMode === "automatic"
            blocked: screen.blocked
            onChosen: screen.chooseAutomatic()
        }
        Label {
            objectName: "server-nodes-heading"
            text: "Доступные узлы"
            font.pixelSize: 16
            font.weight: Font.ExtraBold
            color: AppTheme.onSurface
            topPadding: 6
            Layout.fillWidth: true
        }
        ColumnLayout {
            visible: nodeRepeater.count > 0
            spacing: 8
            Layout.fillWidth: true
            Repeater {
                id: nodeRepeater
                model: screen.vpn ? screen.vpn.nodesSortedByPing : []
                ServerOptionTile {
                    required property var modelData
                    readonly property string code: modelData.node.code
                    objectName: "server-node-" + code
                    title: ServerSelectionScreenModel.nodeTitle(modelData)
                    subtitle: code
                    showsPing: true
                    latency: screen.vpn.latencyForKey(modelData.selectionKey)
                    accessibleName: ServerSelectionScreenModel.nodeAccessibleName(modelData, latency)
                    selected: screen.vpn.selectionMode === "manual" && screen.vpn.selectedNodeCode === code
                    blocked: screen.blocked
                    onChosen: screen.chooseNode(modelData.selectionKey)
                }
            }
        }
        SelectionNotice {
            objectName: "server-nodes-empty"
            visible: screen.vpn && screen.vpn.nodes.length === 0
            text: "Список узлов пока недоступен. Обновите данные кабинета."
        }
        SelectionNotice {
            objectName: "server-latency-notice"
            text: "Задержка до серверов измеряется через физическую сеть и доступна при включённом VPN."
        }
        SelectionNotice {
            objectName: "server-selection-error"
            visible: screen.vpn && screen.vpn.errorMessage !== undefined
            text: visible ? screen.vpn.errorMessage : ""
            error: true
        }
    }
}
