import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The account's VPN devices: add one, change a device's platform, delete
// it, show its connection QR code or hand its link to Karing. All service
// work goes through the session; links leave only through the external
// navigation service. After every dialog and every answer the screen checks
// that it is still shown before it goes on.
FullPage {
    id: screen
    property var home
    property SessionController session
    property ExternalNavigation navigation
    readonly property bool busy: session ? session.isBusy : false
    readonly property bool mutating: session ? session.isMutatingDevice : false
    // The devices shown; replaced only when they differ from the session's,
    // so a notification about something else keeps the cards (and an open
    // actions menu) as they are.
    property var devices: []
    property string devicesSignature
    // The listed devices' identifiers, in list order (their cards' keys end in them).
    readonly property var deviceIds: devices.map(function(device) { return device.id })

    // False once the user went back (or further).
    function isShown() { return screen.StackView.status === StackView.Active }

    function showResult(message, fallback) {
        if (!home || !home.snackBar) return
        home.snackBar.show(DevicesScreenModel.resultMessage(message, session.devicesMessage, fallback))
    }

    function openDialog(component, properties) {
        const dialog = component.createObject(screen, properties || {})
        // Keys go back to the page (Escape there means back) once the dialog is gone.
        dialog.closed.connect(function() { screen.forceActiveFocus() })
        dialog.open()
        return dialog
    }

    function showAddDevice() {
        const dialog = openDialog(addDeviceDialog)
        dialog.submitted.connect(function(label, platform) {
            if (!screen.isShown()) return
            screen.session.createDeviceAsync(label, platform).then(function(created) {
                if (screen.isShown()) screen.showResult(created ? DevicesScreenModel.deviceAdded : null)
            })
        })
    }

    function showPlatformChange(device) {
        const id = device.id
        const dialog = openDialog(platformChangeDialog, { currentPlatform: device.platform })
        dialog.confirmed.connect(function(platform) {
            if (!screen.isShown()) return
            screen.session.updateDevicePlatformAsync(id, platform).then(function(updated) {
                if (screen.isShown()) screen.showResult(updated ? DevicesScreenModel.platformUpdated : null)
            })
        })
    }

    function confirmDelete(device) {
        const id = device.id
        const dialog = openDialog(deleteDeviceDialog, { deviceLabel: device.label })
        dialog.confirmed.connect(function() {
            if (!screen.isShown()) return
            screen.session.deleteDeviceAsync(id).then(function(deleted) {
                if (screen.isShown()) screen.showResult(deleted ? DevicesScreenModel.deviceDeleted : null)
            })
        })
    }

    function showQr(device) {
        const progress = openDialog(qrProgressDialog)
        screen.session.loadDeviceQrAsync(device.id).then(function(svg) {
            if (!screen.isShown()) return
            progress.close()
            // Without a picture the failure stands as the list's notice.
            if (svg !== null && svg !== undefined) screen.openDialog(deviceQrDialog, { svg: svg })
        })
    }

    function openInKaring(device) {
        const link = device.externalClientUrl
        if (link === undefined || link === null) return
        if (!DevicesScreenModel.isSecureClientLink(link)) {
            showResult(null, DevicesScreenModel.insecureLink)
            return
        }
        navigation.isKaringInstalled().then(function(installed) {
            if (!screen.isShown()) return
            if (installed) {
                screen.navigation.openUri(screen.navigation.buildKaringImportUri(link)).then(function(opened) {
                    if (!opened && screen.isShown()) screen.showResult(null, DevicesScreenModel.karingOpenFailed)
                })
                return
            }
            const dialog = screen.openDialog(karingInstallDialog)
            dialog.confirmed.connect(function() { screen.navigation.openUri(screen.navigation.karingDownloadUri) })
        })
    }

    function syncDevices() {
        const next = session ? session.devices : []
        const signature = DevicesScreenModel.devicesSignature(next)
        if (signature === devicesSignature) return
        devicesSignature = signature
        devices = next
    }

    function reload() {
        if (session && !session.isBusy) session.reloadDevicesAsync()
    }

    objectName: "devices-screen"
    pageTitle: "Мои устройства"
    Component.onCompleted: syncDevices()
    onSessionChanged: syncDevices()
    Connections {
        target: screen.session
        function onChanged() { screen.syncDevices() }
    }
    // The snack bar's messages belong to this screen.
    Component.onDestruction: if (home && home.snackBar) home.snackBar.hide()

    actions: [
        AppIconButton {
            objectName: "add-device"
            iconName: "add"
            toolTipText: "Добавить устройство"
            enabled: !screen.mutating
            onClicked: screen.showAddDevice()
        },
        AppIconButton {
            objectName: "devices-refresh"
            iconName: "refresh"
            toolTipText: "Обновить устройства"
            enabled: !screen.busy
            onClicked: screen.reload()
        }
    ]

    ResponsiveListView {
        id: list
        objectName: "devices-list"
        anchors.fill: parent
        alwaysScrollable: true
        // Pulling the list down past its top reloads it.
        boundsBehavior: Flickable.DragOverBounds
        onDragEnded: if (contentY < -72) screen.reload()

        ProgressBar {
            objectName: "devices-progress"
            visible: screen.busy || screen.mutating
            indeterminate: true
            Layout.fillWidth: true
        }
        DevicesNotice {
            objectName: "devices-message"
            visible: screen.session && screen.session.devicesMessage !== undefined
            text: visible ? screen.session.devicesMessage : ""
            isError: true
        }
        DevicesCapacityCard {
            overview: screen.session ? screen.session.devicesOverview : undefined
        }
        DevicesNotice {
            objectName: "devices-empty"
            visible: screen.devices.length === 0 && !screen.busy
            text: "Активных устройств пока нет. Добавьте первое."
        }
        Repeater {
            model: screen.devices
            ManagedDeviceCard {
                required property var modelData
                device: modelData
                mutating: screen.mutating
                offersKaring: DevicesScreenModel.offersKaring(modelData)
                offersQr: DevicesScreenModel.offersQr(modelData)
                onChangePlatformRequested: screen.showPlatformChange(modelData)
                onDeleteRequested: screen.confirmDelete(modelData)
                onOpenKaringRequested: screen.openInKaring(modelData)
                onShowQrRequested: screen.showQr(modelData)
            }
        }
    }

    Component { id: addDeviceDialog; AddDeviceDialog {} }
    Component { id: platformChangeDialog; PlatformChangeDialog {} }
    Component { id: deleteDeviceDialog; DeleteDeviceDialog {} }
    Component { id: qrProgressDialog; QrProgressDialog {} }
    Component { id: deviceQrDialog; DeviceQrDialog {} }
    Component { id: karingInstallDialog; KaringInstallDialog {} }
}
