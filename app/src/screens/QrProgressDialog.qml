import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// Shown while a device's QR code is loading; nothing dismisses it but the
// screen, once the answer is there.
DeviceDialog {
    objectName: "qr-progress-dialog"
    dismissible: false
    width: 120
    topPadding: 24
    bottomPadding: 24

    BusyIndicator {
        objectName: "qr-progress"
        running: true
        Accessible.name: "Загрузка QR-кода"
        Layout.alignment: Qt.AlignHCenter
    }
}
