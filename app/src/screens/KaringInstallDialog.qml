import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// Karing is not there: offer its official download page.
DeviceDialog {
    id: dialog

    signal confirmed()

    objectName: "karing-install-dialog"
    title: "Установить Karing"

    BodyText {
        text: "Поддерживаемый VPN-клиент Karing не найден. Открыть официальный сайт загрузки?"
        Layout.fillWidth: true
    }

    buttons: [
        AppButton {
            objectName: "karing-open-site"
            kind: "filled"
            text: "Открыть сайт"
            onClicked: {
                dialog.confirmed()
                dialog.close()
            }
        },
        AppButton {
            objectName: "karing-later"
            kind: "text"
            text: "Позже"
            onClicked: dialog.close()
        }
    ]
}
