import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// A full page over the home screen: the protection (TUN) mode, the routing
// mode, the diagnosis and the ping measurement, the current session's
// statistics and the start-up choice. It keeps no state of its own: every
// change goes to the preferences or the VPN controller and comes back with
// their next notification.
FullPage {
    id: screen
    property var home

    readonly property VpnPreferencesController preferences: home && home.app ? home.app.vpnPreferences : null
    readonly property EmbeddedVpnController vpn: home && home.app ? home.app.embeddedVpn : null
    readonly property DesktopIntegration desktop: home && home.app ? home.app.desktop : null
    readonly property string stateName: vpn ? vpn.stateName : "unsupported"
    readonly property bool measuringPings: vpn ? vpn.isMeasuringPings : false
    readonly property var statistics: VpnSettingsModel.statistics(vpn ? vpn.runtimeSnapshot : undefined)

    pageTitle: "Настройки VPN"

    // A card of this screen: an extra-bold title over its rows. Rows and
    // texts keep a 10-pixel inset so that they line up with the title.
    component SettingsCard: Rectangle {
        id: settingsCard
        property string title
        property string iconName
        default property alias rows: rowsColumn.data

        Layout.fillWidth: true
        implicitHeight: content.implicitHeight + 2 * 14
        radius: AppTheme.cardRadius
        color: AppTheme.surface
        border.width: 1
        border.color: AppTheme.cardOutline
        Accessible.role: Accessible.Grouping
        Accessible.name: title

        ColumnLayout {
            id: content
            anchors.fill: parent
            anchors.margins: 14
            spacing: 6
            RowLayout {
                spacing: 12
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                Layout.bottomMargin: 4
                Icon {
                    name: settingsCard.iconName
                    visible: settingsCard.iconName !== ""
                    color: "#B9C6FF"
                }
                Label {
                    text: settingsCard.title
                    font.pixelSize: 17
                    font.weight: Font.ExtraBold
                    color: AppTheme.onSurface
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            ColumnLayout {
                id: rowsColumn
                spacing: 6
                Layout.fillWidth: true
            }
        }
    }

    // A title with its subtitle, for rows of every kind.
    component RowTexts: ColumnLayout {
        id: rowTexts
        property string title
        property string subtitle
        property bool active: true
        spacing: 2
        Label {
            text: rowTexts.title
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: rowTexts.active ? AppTheme.onSurface : Qt.rgba(AppTheme.onSurface.r, AppTheme.onSurface.g, AppTheme.onSurface.b, 0.38)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            visible: rowTexts.subtitle !== ""
            text: rowTexts.subtitle
            font.pixelSize: 13
            color: rowTexts.active ? AppTheme.onSurfaceVariant : Qt.rgba(AppTheme.onSurfaceVariant.r, AppTheme.onSurfaceVariant.g, AppTheme.onSurfaceVariant.b, 0.38)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    // The soft highlight of a clickable row.
    component RowBackground: Rectangle {
        id: rowBackground
        // The row it lies under (an AbstractButton).
        property Item control
        radius: 12
        color: control.enabled && (control.hovered || control.visualFocus)
               ? Qt.rgba(1, 1, 1, control.down ? 0.09 : 0.05) : "transparent"
        border.width: control.visualFocus ? 2 : 0
        border.color: AppTheme.primary
    }

    // A switch over the whole row, at its right. It shows `checked` as the
    // controller has it; a click only asks for the change (onClicked).
    component SwitchRow: SwitchDelegate {
        id: switchRow
        property string subtitle
        Layout.fillWidth: true
        checkable: false
        leftPadding: 10
        rightPadding: 10
        topPadding: 8
        bottomPadding: 8
        hoverEnabled: true
        // Delegates take no focus by default; these rows are the settings.
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.CheckBox
        Accessible.name: text
        Accessible.description: subtitle
        Accessible.checkable: true
        Accessible.checked: checked
        // Enter acts as Space does, as on desktop buttons.
        Keys.onReturnPressed: switchRow.clicked()
        Keys.onEnterPressed: switchRow.clicked()
        HoverHandler { cursorShape: switchRow.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }
        indicator: Rectangle {
            x: switchRow.width - width - switchRow.rightPadding
            y: switchRow.topPadding + (switchRow.availableHeight - height) / 2
            implicitWidth: 46
            implicitHeight: 26
            radius: height / 2
            opacity: switchRow.enabled ? 1 : 0.4
            color: switchRow.checked ? AppTheme.primary : AppTheme.container
            border.width: switchRow.checked ? 0 : 2
            border.color: AppTheme.outline
            Rectangle {
                width: switchRow.checked ? 18 : 14
                height: width
                radius: width / 2
                anchors.verticalCenter: parent.verticalCenter
                x: switchRow.checked ? parent.width - width - 4 : 6
                color: switchRow.checked ? AppTheme.onPrimary : AppTheme.outline
                Behavior on x { NumberAnimation { duration: 120 } }
            }
        }
        contentItem: Item {
            implicitWidth: switchTexts.implicitWidth + switchRow.indicator.width + switchRow.spacing
            implicitHeight: switchTexts.implicitHeight
            RowTexts {
                id: switchTexts
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.rightMargin: switchRow.indicator.width + switchRow.spacing
                anchors.verticalCenter: parent.verticalCenter
                title: switchRow.text
                subtitle: switchRow.subtitle
                active: switchRow.enabled
            }
        }
        background: RowBackground { control: switchRow }
    }

    // One option of an exclusive choice, its radio mark at the left. It
    // shows `checked` as the controller has it; a click asks for it.
    component ChoiceRow: RadioDelegate {
        id: choiceRow
        property string subtitle
        Layout.fillWidth: true
        checkable: false
        autoExclusive: false
        leftPadding: 10
        rightPadding: 10
        topPadding: 8
        bottomPadding: 8
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.RadioButton
        Accessible.name: text
        Accessible.description: subtitle
        Accessible.checkable: true
        Accessible.checked: checked
        // Enter acts as Space does, as on desktop buttons.
        Keys.onReturnPressed: choiceRow.clicked()
        Keys.onEnterPressed: choiceRow.clicked()
        HoverHandler { cursorShape: choiceRow.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }
        indicator: Rectangle {
            x: choiceRow.leftPadding
            y: choiceRow.topPadding + (choiceRow.availableHeight - height) / 2
            implicitWidth: 22
            implicitHeight: 22
            radius: width / 2
            color: "transparent"
            opacity: choiceRow.enabled ? 1 : 0.4
            border.width: 2
            border.color: choiceRow.checked ? "#B9C6FF" : AppTheme.onSurfaceVariant
            Rectangle {
                anchors.centerIn: parent
                width: 10
                height: 10
                radius: 5
                visible: choiceRow.checked
                color: "#B9C6FF"
            }
        }
        contentItem: Item {
            implicitWidth: choiceTexts.implicitWidth + choiceRow.indicator.width + choiceRow.spacing
            implicitHeight: choiceTexts.implicitHeight
            RowTexts {
                id: choiceTexts
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: choiceRow.indicator.width + choiceRow.spacing
                anchors.verticalCenter: parent.verticalCenter
                title: choiceRow.text
                subtitle: choiceRow.subtitle
                active: choiceRow.enabled
            }
        }
        background: RowBackground { control: choiceRow }
    }

    // A caption at the left, its value in bold at the right on one line:
    // the value keeps its whole width (up to 60 % of the row) and the
    // caption wraps in what is left.
    component MetricRow: RowLayout {
        id: metricRow
        property string caption
        property string value
        spacing: 12
        Layout.fillWidth: true
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        Layout.minimumHeight: 34
        Accessible.role: Accessible.StaticText
        Accessible.name: caption + ": " + value
        Label {
            text: metricRow.caption
            font.pixelSize: 14
            color: AppTheme.onSurfaceVariant
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: metricRow.objectName !== "" ? metricRow.objectName + "-value" : ""
            text: metricRow.value
            font.pixelSize: 14
            font.weight: Font.Bold
            color: AppTheme.onSurface
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.preferredWidth: Math.min(implicitWidth, metricRow.width * 0.6)
            Layout.minimumWidth: Math.min(implicitWidth, metricRow.width * 0.6)
        }
    }

    // A fixed remark on the primary container colour.
    component InfoNotice: Rectangle {
        id: notice
        property string text
        Layout.fillWidth: true
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        Layout.topMargin: 4
        implicitHeight: noticeRow.implicitHeight + 24
        radius: AppTheme.controlRadius
        color: Qt.rgba(AppTheme.primary.r, AppTheme.primary.g, AppTheme.primary.b, 0.22)
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        RowLayout {
            id: noticeRow
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10
            Icon {
                name: "info"
                size: 20
                color: "#DCE1FF"
                Layout.alignment: Qt.AlignTop
            }
            BodyText {
                text: notice.text
                color: "#DCE1FF"
                Layout.fillWidth: true
            }
        }
    }

    ResponsiveListView {
        objectName: "vpn-settings-list"
        anchors.fill: parent

        SettingsCard {
            objectName: "vpn-protection-card"
            title: "Защита соединения"
            iconName: "shield"
            SwitchRow {
                objectName: "vpn-tun-switch"
                text: "Режим TUN"
                subtitle: "Включён по умолчанию · рекомендуется"
                checked: screen.preferences ? screen.preferences.tunEnabled : false
                enabled: screen.preferences !== null && VpnSettingsModel.tunSwitchEnabled(screen.stateName, screen.measuringPings)
                onClicked: screen.preferences.setTunEnabled(!checked)
            }
            BodyText {
                text: "TUN направляет через VPN весь трафик приложений. Оставьте его включённым. При выключенном TUN полная защита не обеспечивается, поэтому подключение недоступно."
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 10
            }
            InfoNotice {
                objectName: "vpn-modes-notice"
                text: VpnSettingsModel.modesNotice()
            }
        }

        SettingsCard {
            objectName: "vpn-routing-card"
            title: "Маршрутизация"
            iconName: "alt_route"
            ChoiceRow {
                objectName: "vpn-routing-rules"
                text: "По правилам"
                subtitle: "Рекомендуется. Служебные и локальные направления остаются DIRECT."
                checked: screen.preferences ? screen.preferences.routingMode === "rules" : false
                onClicked: screen.preferences.selectRoutingMode("rules")
            }
            ChoiceRow {
                objectName: "vpn-routing-global"
                text: "Глобальный"
                subtitle: "Весь поддерживаемый трафик через VPN."
                checked: screen.preferences ? screen.preferences.routingMode === "global" : false
                onClicked: screen.preferences.selectRoutingMode("global")
            }
            MetricRow {
                objectName: "vpn-dns"
                caption: "DNS"
                value: "Автоматически"
            }
        }

        SettingsCard {
            objectName: "vpn-check-card"
            title: "Проверка соединения"
            iconName: "network_check"
            RowLayout {
                objectName: "vpn-diagnostics"
                readonly property string subtitle: diagnosticsTexts.subtitle
                spacing: 12
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                Accessible.role: Accessible.StaticText
                Accessible.name: diagnosticsTexts.title + ": " + diagnosticsTexts.subtitle
                Icon {
                    name: "monitor_heart"
                    color: AppTheme.onSurfaceVariant
                    Layout.alignment: Qt.AlignTop
                }
                RowTexts {
                    id: diagnosticsTexts
                    title: "Диагностика сети"
                    subtitle: VpnSettingsModel.diagnosticsSummary(screen.stateName, screen.vpn ? screen.vpn.canConnect : false)
                    Layout.fillWidth: true
                }
            }
            RowLayout {
                objectName: "vpn-speed-test"
                readonly property string subtitle: speedTexts.subtitle
                spacing: 12
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 2
                Icon {
                    name: "speed"
                    color: AppTheme.onSurfaceVariant
                    Layout.alignment: Qt.AlignVCenter
                }
                RowTexts {
                    id: speedTexts
                    title: "Задержка узлов"
                    subtitle: VpnSettingsModel.pingRowSubtitle(screen.stateName)
                    Layout.fillWidth: true
                }
                AppIconButton {
                    objectName: "vpn-ping-refresh"
                    iconName: "refresh"
                    toolTipText: "Обновить ping"
                    enabled: screen.vpn !== null && VpnSettingsModel.pingButtonEnabled(screen.stateName, screen.measuringPings)
                    onClicked: screen.vpn.refreshPings()
                }
            }
        }

        SettingsCard {
            objectName: "vpn-statistics-card"
            title: "Статистика"
            iconName: "query_stats"
            MetricRow {
                objectName: "vpn-stat-duration"
                caption: "Время подключения"
                value: screen.statistics.duration
            }
            MetricRow {
                objectName: "vpn-stat-traffic"
                caption: "Получено / отправлено"
                value: screen.statistics.traffic
            }
            MetricRow {
                objectName: "vpn-stat-rate"
                caption: "Текущая скорость"
                value: screen.statistics.rate
            }
            MetricRow {
                objectName: "vpn-stat-connections"
                caption: "Активные соединения"
                value: screen.statistics.connections
            }
            BodyText {
                text: "Статистика относится только к текущему VPN-сеансу и сбрасывается после отключения."
                font.pixelSize: 13
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                Layout.topMargin: 4
            }
        }

        SettingsCard {
            objectName: "vpn-startup-card"
            title: "Запуск"
            iconName: "power_settings_new"
            SwitchRow {
                objectName: "vpn-autoconnect-switch"
                text: "Автоподключение"
                subtitle: "Сохраняется и подключает VPN при запуске Quorix"
                checked: screen.preferences ? screen.preferences.autoConnect : false
                enabled: screen.preferences !== null
                onClicked: screen.preferences.changeAutoConnect(!checked)
            }
            SwitchRow {
                objectName: "vpn-launch-at-startup-switch"
                // Only where the desktop lets the program start with it.
                visible: screen.desktop !== null && screen.desktop.launchAtStartupAvailable
                text: "Запускать вместе с системой"
                subtitle: "Quorix запускается при входе в систему и ждёт в области уведомлений"
                checked: screen.desktop ? screen.desktop.launchAtStartup : false
                enabled: screen.desktop !== null && !screen.desktop.changingLaunchAtStartup
                onClicked: screen.desktop.changeLaunchAtStartup(!checked)
            }
            BodyText {
                objectName: "vpn-launch-at-startup-error"
                visible: screen.desktop !== null && screen.desktop.launchAtStartupError !== ""
                alert: true
                text: visible ? screen.desktop.launchAtStartupError : ""
                color: AppTheme.error
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 10
            }
            MetricRow {
                objectName: "vpn-current-configuration"
                caption: "Текущая конфигурация"
                value: "Quorix Vezuzi Vizidu"
            }
        }
    }
}
