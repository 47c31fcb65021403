import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// A device's connection QR code, to scan with a phone.
DeviceDialog {
    id: dialog
    property string svg

    objectName: "device-qr-dialog"
    title: "QR-код подключения"
    maximumWidth: 360

    Rectangle {
        // The white ground around the code continues its quiet zone.
        color: "white"
        radius: 12
        implicitWidth: qr.width + 24
        implicitHeight: qr.height + 24
        Layout.alignment: Qt.AlignHCenter
        QrCodeItem {
            id: qr
            objectName: "device-qr-image"
            anchors.centerIn: parent
            width: 240
            height: 240
            svg: dialog.svg
            Accessible.role: Accessible.Graphic
            Accessible.name: "QR-код подключения"
            // What the picture is for; the link it holds is a credential,
            // never read out.
            Accessible.description: "Наведите камеру телефона на код, чтобы добавить подключение."
        }
    }

    buttons: [
        AppButton {
            objectName: "qr-done"
            kind: "filled"
            text: "Готово"
            onClicked: dialog.close()
        }
    ]
}
