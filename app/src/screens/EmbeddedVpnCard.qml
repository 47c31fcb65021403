import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// Connecting this computer: the one-time binding to a device of the account,
// then the state, the runtime panel, the notices and the one large action.
SectionCard {
    id: card
    property SessionController session
    property EmbeddedVpnController vpn
    property VpnPreferencesController preferences
    // The device chosen in the binding picker; kept while the page lives.
    property string chosenCandidateId

    readonly property string stateName: vpn ? vpn.stateName : "unsupported"
    // A dropped tunnel being brought back: the try under way, 0 when none.
    readonly property int reconnectAttempt: vpn ? vpn.reconnectAttempt : 0
    readonly property string statusText: DashboardPageModel.statusText(stateName, reconnectAttempt,
                                                                       vpn ? vpn.reconnectAttempts : 0)
    readonly property bool connected: stateName === "connected"
    readonly property var device: session ? session.currentVpnDevice : undefined
    readonly property bool tunEnabled: preferences ? preferences.tunEnabled : true
    // Which view the card shows: "unsupported", "loading", "binding" or "main".
    readonly property string view: {
        if (stateName === "unsupported") return "unsupported"
        if (session && session.isLoadingCurrentVpnDevice && device === undefined) return "loading"
        if (device !== undefined && device.bindingRequired) return "binding"
        return "main"
    }
    readonly property var candidates: view === "binding" ? device.candidates : []
    readonly property string shownCandidate: DashboardPageModel.shownCandidate(chosenCandidateId, candidates)
    readonly property var action: DashboardPageModel.vpnAction(stateName, vpn ? vpn.isMeasuringPings : false,
                                                               tunEnabled, vpn ? vpn.canConnect : false,
                                                               reconnectAttempt)

    objectName: "embedded-vpn-card"
    title: "Защита VPN"
    // What a screen reader says of the card is its state too: a change of
    // state is a change of the card's name, which it announces.
    readonly property string spokenState: view === "main" ? statusText : ""
    Accessible.name: spokenState !== "" ? title + ". " + spokenState : title
    // Filled while the tunnel is up, outlined otherwise.
    iconName: "vpn_lock"
    iconOutlined: !connected

    // A. No native VPN here.
    BodyText {
        objectName: "embedded-vpn-unsupported"
        visible: card.view === "unsupported"
        text: "Интерфейс готов. Нативный VPN runtime для этой платформы пока не подключён; приложение не имитирует защищённое соединение."
        Layout.fillWidth: true
    }

    // B. The device data is on its way.
    BusyIndicator {
        objectName: "embedded-vpn-loading"
        visible: card.view === "loading"
        running: visible
        Layout.alignment: Qt.AlignHCenter
    }

    // C. This computer is not bound to a device of the account yet.
    ColumnLayout {
        objectName: "embedded-vpn-binding"
        visible: card.view === "binding"
        spacing: 10
        Layout.fillWidth: true

        BodyText {
            text: DashboardPageModel.bindingPrompt()
            Layout.fillWidth: true
        }
        Label {
            text: "Устройство"
            font.pixelSize: 12
            color: AppTheme.onSurfaceVariant
        }
        AppComboBox {
            id: picker
            objectName: "embedded-vpn-device-picker"
            readonly property var entries: card.candidates.map(function(candidate) {
                return { value: candidate.id, text: DashboardPageModel.candidateLabel(candidate) }
            })
            model: entries
            textRole: "text"
            valueRole: "value"
            entryKeyPrefix: "embedded-vpn-candidate-"
            outlined: true
            placeholder: "Выберите устройство"
            currentIndex: entries.findIndex(function(e) { return e.value === card.shownCandidate })
            enabled: card.session && !card.session.isBindingCurrentVpnDevice && entries.length > 0
            visible: entries.length > 0
            Accessible.name: "Устройство"
            Layout.fillWidth: true
            implicitHeight: AppTheme.outlinedButtonHeight
            font.pixelSize: 14
            onActivated: function(index) { card.chosenCandidateId = entries[index].value }
        }
        BodyText {
            objectName: "embedded-vpn-no-candidates"
            visible: picker.entries.length === 0
            text: "Нет подходящих свободных устройств. Проверьте кабинет."
            Layout.fillWidth: true
        }
        BodyText {
            objectName: "embedded-vpn-binding-error"
            alert: true
            visible: card.session && card.session.currentVpnDeviceError !== undefined
            text: visible ? card.session.currentVpnDeviceError : ""
            color: AppTheme.error
            Layout.fillWidth: true
        }
        AppButton {
            objectName: "embedded-vpn-bind-device"
            kind: "filled"
            text: "Привязать устройство"
            busy: card.session && card.session.isBindingCurrentVpnDevice
            busySize: 18
            enabled: card.session && !card.session.isBindingCurrentVpnDevice && card.shownCandidate !== ""
            Layout.fillWidth: true
            onClicked: card.session.bindCurrentVpnDeviceAsync(card.shownCandidate)
        }
    }

    // D. The main view.
    ColumnLayout {
        objectName: "embedded-vpn-main"
        visible: card.view === "main"
        spacing: 10
        Layout.fillWidth: true

        Label {
            objectName: "embedded-vpn-status"
            text: card.statusText
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: card.connected ? AppTheme.secondary : AppTheme.onSurface
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "embedded-vpn-device"
            visible: card.device !== undefined && card.device.device !== undefined
            text: visible ? card.device.device.label + " · " + PresentationFormatters.platformLabel(card.device.device.platform) : ""
            font.pixelSize: 12
            color: AppTheme.onSurfaceVariant
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        RuntimeStatusPanel {
            vpn: card.vpn
        }
        Rectangle {
            objectName: "vpn-tun-disabled-notice"
            visible: DashboardPageModel.showsTunNotice(card.tunEnabled, card.stateName)
            Layout.fillWidth: true
            implicitHeight: noticeColumn.implicitHeight + 2 * 12
            radius: AppTheme.controlRadius
            color: Qt.rgba(AppTheme.error.r, AppTheme.error.g, AppTheme.error.b, 0.14)
            ColumnLayout {
                id: noticeColumn
                anchors.fill: parent
                anchors.margins: 12
                spacing: 10
                RowLayout {
                    spacing: 10
                    Layout.fillWidth: true
                    Icon {
                        name: "warning"
                        size: 20
                        color: AppTheme.error
                        Layout.alignment: Qt.AlignTop
                    }
                    BodyText {
                        text: "Режим TUN выключен. Включите его для полной защиты и подключения."
                        color: AppTheme.onSurface
                        Layout.fillWidth: true
                    }
                }
                AppButton {
                    objectName: "vpn-enable-tun"
                    kind: "outlined"
                    text: "Включить TUN"
                    iconName: "toggle_on"
                    onClicked: card.preferences.setTunEnabled(true)
                }
            }
        }
        ColumnLayout {
            visible: card.device === undefined && card.session && card.session.currentVpnDeviceError !== undefined
            spacing: 4
            Layout.fillWidth: true
            BodyText {
                objectName: "embedded-vpn-device-error"
                alert: true
                text: parent.visible ? card.session.currentVpnDeviceError : ""
                color: AppTheme.error
                Layout.fillWidth: true
            }
            AppButton {
                objectName: "embedded-vpn-retry"
                kind: "text"
                text: "Повторить"
                iconName: "refresh"
                enabled: card.session && !card.session.isLoadingCurrentVpnDevice
                onClicked: card.session.reloadCurrentVpnDeviceAsync()
            }
        }
        BodyText {
            objectName: "embedded-vpn-no-location"
            visible: !(card.device === undefined && card.session && card.session.currentVpnDeviceError !== undefined)
                     && card.vpn && DashboardPageModel.showsNoLocationNotice(card.vpn.canConnect, card.stateName, card.vpn.isMeasuringPings)
            text: "Сейчас нет подходящей локации для встроенного подключения."
            Layout.fillWidth: true
        }
        BodyText {
            objectName: "embedded-vpn-error"
            alert: true
            visible: card.vpn && card.vpn.errorMessage !== undefined
            text: visible ? card.vpn.errorMessage : ""
            color: AppTheme.error
            Layout.fillWidth: true
        }
    }

    // The one large action, in the main view and (disabled) without a native VPN.
    AppButton {
        objectName: "embedded-vpn-action"
        visible: card.view === "unsupported" || card.view === "main"
        kind: "filled"
        text: card.view === "unsupported" ? "Подключить" : card.action.label
        iconName: card.view === "unsupported" ? "lock" : card.action.iconName
        busy: card.view === "main" && card.action.busy
        busySize: 18
        enabled: card.view === "main" && card.action.enabled
        // The state, said with the action that changes it: the button keeps
        // the focus while the tunnel comes up or goes down.
        Accessible.description: !enabled || busy ? [card.spokenState, busy ? "Выполняется…" : "Недоступно"].filter(text => text !== "").join(". ")
                                                 : card.spokenState
        implicitHeight: 64
        font.pixelSize: 18
        font.weight: Font.ExtraBold
        Layout.fillWidth: true
        onClicked: {
            if (card.action.command === "connect") card.vpn.connectVpn()
            // Stopping a reconnect also ends a try that is still starting.
            else if (card.action.command === "disconnect") card.vpn.disconnectVpn(card.reconnectAttempt > 0)
        }
    }
}
