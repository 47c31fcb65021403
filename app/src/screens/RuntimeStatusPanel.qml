import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The live figures of the tunnel: session time, the server in use and the
// traffic. A tunnel that is not up shows zeros.
Rectangle {
    id: panel
    property EmbeddedVpnController vpn
    readonly property string stateName: vpn ? vpn.stateName : "unsupported"
    readonly property var traffic: vpn ? DashboardPageModel.trafficValues(stateName, vpn.runtimeSnapshot) : []

    objectName: "vpn-runtime-status"
    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 2 * 14
    radius: AppTheme.controlRadius
    color: AppTheme.container

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Icon {
                name: "schedule"
                size: 22
                color: AppTheme.onSurfaceVariant
            }
            TabularText {
                objectName: "vpn-session-duration"
                text: panel.vpn ? DashboardPageModel.sessionDuration(panel.stateName, panel.vpn.runtimeSnapshot) : ""
                font.pixelSize: 24
                font.weight: Font.ExtraBold
                color: AppTheme.onSurface
            }
            Label {
                objectName: "vpn-selection-mode"
                text: panel.vpn ? DashboardPageModel.selectionModeLabel(panel.vpn.selectionMode) : ""
                font.pixelSize: 13
                color: AppTheme.onSurfaceVariant
                horizontalAlignment: Text.AlignRight
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
        }

        Label {
            objectName: "vpn-actual-server"
            text: panel.vpn ? DashboardPageModel.actualServerLine(panel.stateName, panel.vpn.actualNode, panel.vpn.connectedLatencyMs) : ""
            font.pixelSize: 15
            color: AppTheme.onSurface
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            Layout.fillWidth: true
        }

        Flow {
            id: metrics
            // Boxes of 132 each, as many to a row as fit.
            spacing: 8
            Layout.fillWidth: true
            RuntimeMetric {
                objectName: "vpn-sent"
                iconName: "north_east"
                caption: "Отправлено"
                text: panel.traffic.length > 0 ? panel.traffic[0] : ""
            }
            RuntimeMetric {
                objectName: "vpn-received"
                iconName: "south_west"
                caption: "Получено"
                text: panel.traffic.length > 1 ? panel.traffic[1] : ""
            }
            RuntimeMetric {
                objectName: "vpn-upload-rate"
                iconName: "upload"
                caption: "Upload"
                text: panel.traffic.length > 2 ? panel.traffic[2] : ""
            }
            RuntimeMetric {
                objectName: "vpn-download-rate"
                iconName: "download"
                caption: "Download"
                text: panel.traffic.length > 3 ? panel.traffic[3] : ""
            }
        }
    }
}
