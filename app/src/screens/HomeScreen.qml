import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The signed-in home: five destinations (a rail on wide windows, a bottom
// bar on narrow ones), the app bar with its three actions, and full pages
// (VPN settings, access and payments, sessions, devices, profiles, server
// selection) pushed over it. The pushed pages are declared here, beside
// the stack, and not in the destination pages that open them: a page is
// destroyed when the destination changes, and a screen it had made would
// lose its back action with it.
Item {
    id: homeRoot
    property QuorixApp app
    property int initialIndex: 0
    property SnackBar snackBar
    readonly property SessionController session: app ? app.session : null

    property int selectedIndex: HomeScreenModel.clampInitialIndex(initialIndex)
    readonly property bool wide: HomeScreenModel.isWideLayout(width)

    readonly property var destinations: [
        { key: "nav-home", label: "Главная", icon: "home" },
        { key: "nav-subscriptions", label: "Подписки", icon: "workspace_premium" },
        { key: "nav-devices", label: "Устройства", icon: "devices" },
        { key: "nav-payments", label: "Платежи", icon: "payments" },
        { key: "nav-cabinet", label: "Кабинет", icon: "person" }
    ]

    function selectDestination(index) { selectedIndex = HomeScreenModel.clampInitialIndex(index) }
    // Pushed screens are loaded by file when first opened, so their types
    // are compiled then, not with the home.
    function openVpnSettings() { pushScreen("VpnSettingsScreen.qml", {}) }
    function openViziduPayments() { pushScreen("ViziduPaymentsScreen.qml", {}) }
    function openSessions() { pushScreen("SessionsScreen.qml", {}) }
    function openDevices() {
        pushScreen("DevicesScreen.qml", { session: homeRoot.session, navigation: homeRoot.app.externalNavigation })
    }
    function openProfiles() { pushScreen("ProfilesScreen.qml", { session: homeRoot.session }) }
    function openServerSelection() { pushScreen("ServerSelectionScreen.qml", { vpn: homeRoot.app.embeddedVpn }) }
    function pushScreen(file, properties) {
        properties.home = homeRoot
        const pushed = stack.push(Qt.resolvedUrl(file), properties)
        if (pushed) pushed.backRequested.connect(homeRoot.closePage)
    }
    // Pushes a full page given as a component; it gets `home` and closes
    // itself with the back action.
    function openPage(component, properties) { stack.push(component, properties || {}) }
    function closePage() { if (stack.depth > 1) stack.pop() }

    // A failed device creation for want of access asks for the
    // subscriptions page; honoured after this frame, if still wanted.
    function checkSubscriptionsRequest() {
        if (session && HomeScreenModel.shouldOpenSubscriptions(session.subscriptionsRequested, selectedIndex))
            subscriptionsRequestTimer.restart()
    }
    Timer {
        id: subscriptionsRequestTimer
        interval: 0
        onTriggered: {
            if (homeRoot.session && homeRoot.session.subscriptionsRequested) {
                homeRoot.session.consumeSubscriptionsRequest()
                homeRoot.selectDestination(1)
            }
        }
    }
    // Looked at whenever what the home shows may change: any controller's
    // notification and a change of destination.
    Connections {
        target: homeRoot.session
        function onChanged() { homeRoot.checkSubscriptionsRequest() }
    }
    Connections {
        target: homeRoot.app ? homeRoot.app.embeddedVpn : null
        function onChanged() { homeRoot.checkSubscriptionsRequest() }
    }
    Connections {
        target: homeRoot.app ? homeRoot.app.vpnPreferences : null
        function onChanged() { homeRoot.checkSubscriptionsRequest() }
    }
    Connections {
        target: homeRoot.app ? homeRoot.app.appUpdate : null
        function onChanged() { homeRoot.checkSubscriptionsRequest() }
    }
    onSelectedIndexChanged: checkSubscriptionsRequest()
    Component.onCompleted: checkSubscriptionsRequest()

    // A device the service is still setting up turns ready by itself: the
    // list is fetched again now and then until none is left, wherever the
    // devices are shown.
    Timer {
        objectName: "devices-setup-reload"
        interval: DevicesScreenModel.setUpReloadIntervalMs
        repeat: true
        running: homeRoot.session !== null && DevicesScreenModel.anyBeingSetUp(homeRoot.session.devices)
        onTriggered: if (!homeRoot.session.isBusy) homeRoot.session.reloadDevicesAsync()
    }

    StackView {
        id: stack
        objectName: "home-stack"
        anchors.fill: parent
        initialItem: scaffold
        focus: true
    }

    Component {
        id: scaffold
        Page {
            objectName: "home-scaffold"
            background: Rectangle { color: AppTheme.background }
            Accessible.name: homeRoot.destinations[homeRoot.selectedIndex].label

            header: ToolBar {
                objectName: "home-app-bar"
                height: 64
                Material.background: AppTheme.background
                Material.elevation: 0
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: homeRoot.wide ? 20 : 16
                    anchors.rightMargin: 8
                    spacing: 4
                    ColumnLayout {
                        spacing: 0
                        Layout.fillWidth: true
                        Label {
                            objectName: "home-title"
                            text: HomeScreenModel.appBarTitle(homeRoot.selectedIndex)
                            font.pixelSize: 20
                            font.weight: Font.DemiBold
                            color: AppTheme.onSurface
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        Label {
                            objectName: "home-user-email"
                            visible: homeRoot.selectedIndex === 0 && homeRoot.session && homeRoot.session.user !== undefined
                            text: visible ? homeRoot.session.user.email : ""
                            font.pixelSize: 12
                            color: AppTheme.onSurfaceVariant
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                    }
                    AppIconButton {
                        objectName: "home-vpn-settings"
                        iconName: "tune"
                        toolTipText: "Настройки VPN"
                        onClicked: homeRoot.openVpnSettings()
                    }
                    AppIconButton {
                        objectName: "home-refresh"
                        iconName: "refresh"
                        toolTipText: "Обновить"
                        enabled: !homeRoot.session.isBusy
                        onClicked: homeRoot.session.reloadAsync()
                    }
                    AppIconButton {
                        objectName: "home-logout"
                        iconName: "logout"
                        toolTipText: "Выйти"
                        enabled: !homeRoot.session.isBusy
                        onClicked: homeRoot.session.logoutAsync()
                    }
                }
            }

            RowLayout {
                anchors.fill: parent
                spacing: 0

                Loader {
                    active: homeRoot.wide
                    visible: active
                    Layout.fillHeight: true
                    sourceComponent: Rectangle {
                        id: rail
                        objectName: "desktop-navigation"
                        implicitWidth: 96
                        color: AppTheme.surface
                        Keys.onUpPressed: event => event.accepted = FocusMoves.step(rail, rail.Window.activeFocusItem, false)
                        Keys.onDownPressed: event => event.accepted = FocusMoves.step(rail, rail.Window.activeFocusItem, true)
                        Column {
                            anchors.top: parent.top
                            anchors.topMargin: 12
                            anchors.horizontalCenter: parent.horizontalCenter
                            spacing: 8
                            Repeater {
                                model: homeRoot.destinations
                                NavigationDestination {
                                    required property var modelData
                                    required property int index
                                    objectName: modelData.key
                                    text: modelData.label
                                    iconName: modelData.icon
                                    selected: homeRoot.selectedIndex === index
                                    width: 88
                                    onClicked: homeRoot.selectDestination(index)
                                }
                            }
                        }
                    }
                }

                // The destination's page, loaded by file when shown: the
                // types of the others are not compiled until they are.
                Loader {
                    id: page
                    objectName: "home-page"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    readonly property string file: ["DashboardPage.qml", "SubscriptionsPage.qml", "DevicesPage.qml",
                                                    "PaymentsPage.qml", "CabinetPage.qml"][homeRoot.selectedIndex]
                    onFileChanged: setSource(file, { home: homeRoot })
                    Component.onCompleted: setSource(file, { home: homeRoot })
                }
            }

            footer: Loader {
                active: !homeRoot.wide
                visible: active
                height: active ? 72 : 0
                sourceComponent: Rectangle {
                    id: bar
                    objectName: "mobile-navigation"
                    height: 72
                    color: AppTheme.surface
                    Keys.onLeftPressed: event => event.accepted = FocusMoves.step(bar, bar.Window.activeFocusItem, false)
                    Keys.onRightPressed: event => event.accepted = FocusMoves.step(bar, bar.Window.activeFocusItem, true)
                    RowLayout {
                        anchors.fill: parent
                        spacing: 0
                        Repeater {
                            model: homeRoot.destinations
                            NavigationDestination {
                                required property var modelData
                                required property int index
                                objectName: modelData.key
                                text: modelData.label
                                iconName: modelData.icon
                                selected: homeRoot.selectedIndex === index
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                onClicked: homeRoot.selectDestination(index)
                            }
                        }
                    }
                }
            }
        }
    }
}
